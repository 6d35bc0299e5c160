#include "sessions/SessionFormat.h"

#include <cinttypes>

#include "TransferFormat.h"
#include "output/Formatting.h"

namespace ovahost {
namespace {

// The time from `a` to `b` as seconds with six decimals: "0.000123", "-1.500000".
void AppendSeconds(std::string& out, const PacketMeta& a, const PacketMeta& b) {
    std::int64_t micros = (b.seconds - a.seconds) * 1000000 + (b.microseconds - a.microseconds);
    if (micros < 0) {
        out += '-';
        micros = -micros;
    }
    AppendDecimal(out, static_cast<std::uint64_t>(micros / 1000000));
    char fraction[] = ".000000";
    std::int64_t rest = micros % 1000000;
    for (int digit = 6; digit >= 1; --digit) {
        fraction[digit] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    out.append(fraction, 7);
}

std::string Seconds(const PacketMeta& a, const PacketMeta& b) {
    std::string text;
    AppendSeconds(text, a, b);
    return text;
}

// QuoteText's form appended to `out`: text that needs no escape goes in as it
// is, anything else through QuoteText itself.
void AppendQuoted(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            out += QuoteText(text);
            return;
        }
    }
    out += '"';
    out += text;
    out += '"';
}

std::string Json(std::string_view text) { return TransferJsonString(text); }

std::string JsonOrNull(const std::optional<std::string>& text) {
    return text ? Json(*text) : std::string("null");
}

bool IsPass(const CommandRecord& r) { return r.verb == "PASS"; }

std::string_view ShownArgument(const CommandRecord& r, const SessionViewOptions& options) {
    if (IsPass(r) && !options.showPasswords && !r.argument.empty()) return kPasswordMask;
    return r.argument;
}

// passive:10.0.0.1>10.0.0.2:5001
void AppendChannel(std::string& out, const DataChannel& c) {
    out += c.passive ? "passive:" : "active:";
    const std::size_t host = out.size();
    AppendEndpoint(out, Endpoint{c.origHost, 0});
    out.resize(out.rfind(':'));  // the host alone
    if (out.size() == host) out += '-';
    out += '>';
    AppendEndpoint(out, c.resp);
}

std::string ChannelJson(const DataChannel& c) {
    std::string ip = FormatEndpoint(Endpoint{c.origHost, 0});
    ip.resize(ip.rfind(':'));
    return std::string("{\"passive\":") + (c.passive ? "true" : "false") +
           ",\"orig_h\":" + Json(ip) + ",\"resp\":" + Json(FormatEndpoint(c.resp)) + "}";
}

std::string FilePrefix(const PacketMeta& meta, const SessionViewOptions& options, bool json) {
    if (options.files.size() < 2 || meta.fileIndex >= options.files.size()) return {};
    return json ? "\"file\":" + Json(options.files[meta.fileIndex]) + ","
                : QuoteText(options.files[meta.fileIndex]) + " ";
}

}  // namespace

// Written piece by piece into one string: a line per command of a large capture.
std::string CommandText(const CommandRecord& r, const SessionViewOptions& options) {
    std::string line = FilePrefix(r.meta, options, false);
    line.reserve(line.size() + 384);
    AppendDecimal(line, r.connection);
    line += " #";
    AppendDecimal(line, r.sequence);
    line += ' ';
    AppendTime(line, r.meta.seconds, r.meta.microseconds);
    line += ' ';
    AppendEndpoint(line, r.client);
    line += " > ";
    AppendEndpoint(line, r.server);
    line += " user=";
    if (r.user) {
        AppendQuoted(line, *r.user);
    } else {
        line += '-';
    }
    line += " cwd=";
    if (r.cwd) {
        AppendQuoted(line, *r.cwd);
    } else {
        line += "unknown";
    }
    line += ' ';
    line += r.verb;
    if (!r.argument.empty()) {
        line += ' ';
        AppendQuoted(line, ShownArgument(r, options));
    }
    if (r.path) {
        line += " path=";
        AppendQuoted(line, *r.path);
    }
    line += " replies=";
    const ReplyRecord* final = nullptr;
    for (std::size_t i = 0; i < r.replies.size(); ++i) {
        const ReplyRecord& reply = r.replies[i];
        if (i != 0) line += ',';
        if (reply.code != 0) {
            AppendDecimal(line, static_cast<std::uint64_t>(reply.code));
        } else {
            line += '?';
        }
        if (reply.lineCount > 1) {
            line += '(';
            AppendDecimal(line, reply.lineCount);
            line += " lines)";
        }
        if (reply.code == r.finalCode) final = &reply;
    }
    if (r.replies.empty()) line += '-';
    if (r.finalCode != 0) {
        line += " final=";
        AppendDecimal(line, static_cast<std::uint64_t>(r.finalCode));
        if (final != nullptr) {
            line += ' ';
            AppendQuoted(line, final->text);
        }
        line += " rtt=";
        AppendSeconds(line, r.meta, r.finalMeta);
    }
    if (r.channel) {
        line += " channel=";
        AppendChannel(line, *r.channel);
    }
    if (r.transfer) {
        const TransferLink& t = *r.transfer;
        line += " transfer=";
        AppendDecimal(line, t.number);
        if (t.hasData) {
            line += " data=";
            AppendEndpoint(line, t.dataClient);
            line += '>';
            AppendEndpoint(line, t.dataServer);
        }
        line += " announced=";
        if (t.announced) {
            AppendDecimal(line, *t.announced);
        } else {
            line += '-';
        }
        line += " seen=";
        AppendDecimal(line, t.seen);
        line += " missing=";
        AppendDecimal(line, t.missing);
        if (!t.extractedPath.empty()) {
            line += " extracted=";
            AppendQuoted(line, t.extractedPath);
        }
        if (!t.sha256.empty()) {
            line += " sha256=";
            line += t.sha256;
        }
    }
    if (r.mimeType) {
        line += " mime=";
        line += *r.mimeType;
    }
    if (r.tlsFollows) line += " tls=follows";
    if (!r.anomalies.empty()) {
        line += " anomalies=";
        for (std::size_t i = 0; i < r.anomalies.size(); ++i) {
            if (i != 0) line += ',';
            line += AnomalyName(r.anomalies[i]);
        }
    }
    return line;
}

std::string CommandJson(const CommandRecord& r, const SessionViewOptions& options) {
    std::string out = "{" + FilePrefix(r.meta, options, true);
    out += "\"connection\":" + std::to_string(r.connection);
    out += ",\"seq\":" + std::to_string(r.sequence);
    out += ",\"frame\":" + std::to_string(r.meta.frame);
    out += ",\"time\":" + Json(FormatTime(r.meta.seconds, r.meta.microseconds));
    out += ",\"client\":" + Json(FormatEndpoint(r.client));
    out += ",\"server\":" + Json(FormatEndpoint(r.server));
    out += ",\"user\":" + JsonOrNull(r.user);
    out += ",\"cwd\":" + JsonOrNull(r.cwd);
    out += ",\"command\":" + Json(r.verb);
    out +=
        ",\"arg\":" + (r.argument.empty() ? std::string("null") : Json(ShownArgument(r, options)));
    out += ",\"path\":" + JsonOrNull(r.path);
    out += ",\"replies\":[";
    for (std::size_t i = 0; i < r.replies.size(); ++i) {
        const ReplyRecord& reply = r.replies[i];
        if (i != 0) out += ',';
        out += "{\"code\":" + (reply.code != 0 ? std::to_string(reply.code) : std::string("null"));
        out += ",\"text\":" + Json(reply.text);
        out += ",\"lines\":[";
        for (std::size_t k = 0; k < reply.lines.size(); ++k) {
            if (k != 0) out += ',';
            out += Json(reply.lines[k]);
        }
        out += "],\"line_count\":" + std::to_string(reply.lineCount);
        out += ",\"frame\":" + std::to_string(reply.meta.frame);
        out += ",\"time\":" + Json(FormatTime(reply.meta.seconds, reply.meta.microseconds)) + "}";
    }
    out += "]";
    out +=
        ",\"reply_code\":" + (r.finalCode != 0 ? std::to_string(r.finalCode) : std::string("null"));
    out += ",\"response_time\":" +
           (r.finalCode != 0 ? Seconds(r.meta, r.finalMeta) : std::string("null"));
    out += ",\"data_channel\":" + (r.channel ? ChannelJson(*r.channel) : std::string("null"));
    out += std::string(",\"sets_up_channel\":") + (r.channelSetUp ? "true" : "false");
    out += ",\"transfer\":";
    if (r.transfer) {
        const TransferLink& t = *r.transfer;
        out += "{\"id\":" + std::to_string(t.number);
        out += ",\"data\":";
        out += t.hasData ? "{\"client\":" + Json(FormatEndpoint(t.dataClient)) +
                               ",\"server\":" + Json(FormatEndpoint(t.dataServer)) + "}"
                         : std::string("null");
        out +=
            ",\"announced\":" + (t.announced ? std::to_string(*t.announced) : std::string("null"));
        out += ",\"seen\":" + std::to_string(t.seen);
        out += ",\"missing\":" + std::to_string(t.missing);
        out += ",\"extracted\":" +
               (t.extractedPath.empty() ? std::string("null") : Json(t.extractedPath));
        out += ",\"sha256\":" + (t.sha256.empty() ? std::string("null") : Json(t.sha256)) + "}";
    } else {
        out += "null";
    }
    out += ",\"mime_type\":" + JsonOrNull(r.mimeType);
    out += ",\"file_size\":" + (r.fileSize ? std::to_string(*r.fileSize) : std::string("null"));
    out += std::string(",\"tls_follows\":") + (r.tlsFollows ? "true" : "false");
    out += ",\"anomalies\":[";
    for (std::size_t i = 0; i < r.anomalies.size(); ++i) {
        if (i != 0) out += ',';
        out += Json(AnomalyName(r.anomalies[i]));
    }
    return out + "]}";
}

// Written piece by piece into one string: a line per session of a large capture.
std::string SessionText(const SessionRecord& s, const SessionViewOptions& options) {
    std::string line = FilePrefix(s.first, options, false);
    line.reserve(line.size() + 256);
    AppendDecimal(line, s.connection);
    line += ' ';
    AppendTime(line, s.first.seconds, s.first.microseconds);
    line += ' ';
    AppendTime(line, s.last.seconds, s.last.microseconds);
    line += ' ';
    AppendEndpoint(line, s.client);
    line += " > ";
    AppendEndpoint(line, s.server);
    line += " users=";
    for (std::size_t i = 0; i < s.users.size(); ++i) {
        if (i != 0) line += ',';
        AppendQuoted(line, s.users[i]);
    }
    if (s.users.empty()) line += '-';
    const auto count = [&line](const char* name, std::uint64_t value) {
        line += name;
        AppendDecimal(line, value);
    };
    count(" logins=", s.loginSuccesses);
    count(" failed=", s.loginFailures);
    line += " as=";
    line += s.loggedInAs ? QuoteText(*s.loggedInAs) : std::string("-");
    count(" commands=", s.commands);
    count(" replies=", s.replies);
    count(" transfers=", s.transfers);
    count(" bytes=", s.transferBytes);
    count(" missing=", s.missingBytes);
    line += s.tls ? " tls=yes" : " tls=no";
    if (s.tls) count(" encrypted=", s.encryptedBytes);
    line += " anomalies=";
    bool any = false;
    for (std::size_t i = 0; i < kAnomalyKinds; ++i) {
        if (s.anomalies[i] == 0) continue;
        if (any) line += ',';
        line += AnomalyName(static_cast<Anomaly>(i));
        line += ':';
        AppendDecimal(line, s.anomalies[i]);
        any = true;
    }
    if (!any) line += '-';
    return line;
}

std::string SessionJson(const SessionRecord& s, const SessionViewOptions& options) {
    std::string out = "{" + FilePrefix(s.first, options, true);
    out += "\"connection\":" + std::to_string(s.connection);
    out += ",\"client\":" + Json(FormatEndpoint(s.client));
    out += ",\"server\":" + Json(FormatEndpoint(s.server));
    out += ",\"first\":" + Json(FormatTime(s.first.seconds, s.first.microseconds));
    out += ",\"last\":" + Json(FormatTime(s.last.seconds, s.last.microseconds));
    out += ",\"users\":[";
    for (std::size_t i = 0; i < s.users.size(); ++i) out += (i != 0 ? "," : "") + Json(s.users[i]);
    out += "],\"logins\":{\"succeeded\":" + std::to_string(s.loginSuccesses) +
           ",\"failed\":" + std::to_string(s.loginFailures) +
           ",\"user\":" + JsonOrNull(s.loggedInAs) + "}";
    out += ",\"commands\":" + std::to_string(s.commands);
    out += ",\"replies\":" + std::to_string(s.replies);
    out += ",\"transfers\":" + std::to_string(s.transfers);
    out += ",\"transfer_bytes\":" + std::to_string(s.transferBytes);
    out += ",\"missing_bytes\":" + std::to_string(s.missingBytes);
    out += std::string(",\"tls\":") + (s.tls ? "true" : "false");
    out += ",\"encrypted_bytes\":" + std::to_string(s.encryptedBytes);
    out += ",\"anomalies\":{";
    bool first = true;
    for (std::size_t i = 0; i < kAnomalyKinds; ++i) {
        if (s.anomalies[i] == 0) continue;
        out += (first ? "" : ",") + Json(AnomalyName(static_cast<Anomaly>(i))) + ":" +
               std::to_string(s.anomalies[i]);
        first = false;
    }
    return out + "}}";
}

void SessionViewWriter::OnCommand(const CommandRecord& record) {
    if (!options_.commands) return;
    const std::string line =
        options_.jsonl ? CommandJson(record, options_) : CommandText(record, options_);
    std::fprintf(out_, "%s\n", line.c_str());
}

void SessionViewWriter::OnSession(const SessionRecord& record) {
    if (options_.commands) return;
    const std::string line =
        options_.jsonl ? SessionJson(record, options_) : SessionText(record, options_);
    std::fprintf(out_, "%s\n", line.c_str());
}

}  // namespace ovahost

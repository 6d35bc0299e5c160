#include "sessions/SessionFormat.h"

#include <cinttypes>

#include "TransferFormat.h"
#include "output/Formatting.h"

namespace ovahost {
namespace {

// Microseconds from `a` to `b`, as seconds with six decimals: "0.000123".
std::string Seconds(const PacketMeta& a, const PacketMeta& b) {
    const std::int64_t micros =
        (b.seconds - a.seconds) * 1000000 + (b.microseconds - a.microseconds);
    char text[40];
    std::snprintf(text, sizeof text, "%s%" PRId64 ".%06" PRId64, micros < 0 ? "-" : "",
                  (micros < 0 ? -micros : micros) / 1000000,
                  (micros < 0 ? -micros : micros) % 1000000);
    return text;
}

std::string Json(std::string_view text) { return TransferJsonString(text); }

std::string JsonOrNull(const std::optional<std::string>& text) {
    return text ? Json(*text) : std::string("null");
}

bool IsPass(const CommandRecord& r) { return r.verb == "PASS"; }

std::string ShownArgument(const CommandRecord& r, const SessionViewOptions& options) {
    if (IsPass(r) && !options.showPasswords && !r.argument.empty()) return kPasswordMask;
    return r.argument;
}

std::string ChannelText(const DataChannel& c) {
    std::string ip = FormatEndpoint(Endpoint{c.origHost, 0});
    ip.resize(ip.rfind(':'));  // the host alone
    return std::string(c.passive ? "passive" : "active") + ":" + ip + ">" + FormatEndpoint(c.resp);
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

std::string CommandText(const CommandRecord& r, const SessionViewOptions& options) {
    std::string line = FilePrefix(r.meta, options, false);
    line += std::to_string(r.connection) + " #" + std::to_string(r.sequence) + " " +
            FormatTime(r.meta.seconds, r.meta.microseconds) + " " + FormatEndpoint(r.client) +
            " > " + FormatEndpoint(r.server);
    line += " user=" + (r.user ? QuoteText(*r.user) : std::string("-"));
    line += " cwd=" + (r.cwd ? QuoteText(*r.cwd) : std::string("unknown"));
    line += " " + r.verb;
    if (!r.argument.empty()) line += " " + QuoteText(ShownArgument(r, options));
    if (r.path) line += " path=" + QuoteText(*r.path);
    std::string codes;
    for (const ReplyRecord& reply : r.replies) {
        if (!codes.empty()) codes += ',';
        codes += reply.code != 0 ? std::to_string(reply.code) : std::string("?");
        if (reply.lineCount > 1) codes += "(" + std::to_string(reply.lineCount) + " lines)";
    }
    line += " replies=" + (codes.empty() ? std::string("-") : codes);
    if (r.finalCode != 0) {
        const ReplyRecord* final = nullptr;
        for (const ReplyRecord& reply : r.replies) {
            if (reply.code == r.finalCode) final = &reply;
        }
        line += " final=" + std::to_string(r.finalCode);
        if (final != nullptr) line += " " + QuoteText(final->text);
        line += " rtt=" + Seconds(r.meta, r.finalMeta);
    }
    if (r.channel) line += " channel=" + ChannelText(*r.channel);
    if (r.transfer) {
        const TransferLink& t = *r.transfer;
        line += " transfer=" + std::to_string(t.number);
        if (t.hasData)
            line += " data=" + FormatEndpoint(t.dataClient) + ">" + FormatEndpoint(t.dataServer);
        line += " announced=" + (t.announced ? std::to_string(*t.announced) : std::string("-"));
        line += " seen=" + std::to_string(t.seen) + " missing=" + std::to_string(t.missing);
        if (!t.extractedPath.empty()) line += " extracted=" + QuoteText(t.extractedPath);
        if (!t.sha256.empty()) line += " sha256=" + t.sha256;
    }
    if (r.mimeType) line += " mime=" + *r.mimeType;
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

std::string SessionText(const SessionRecord& s, const SessionViewOptions& options) {
    std::string line = FilePrefix(s.first, options, false);
    line += std::to_string(s.connection) + " " + FormatTime(s.first.seconds, s.first.microseconds) +
            " " + FormatTime(s.last.seconds, s.last.microseconds) + " " + FormatEndpoint(s.client) +
            " > " + FormatEndpoint(s.server);
    std::string users;
    for (const std::string& user : s.users) users += (users.empty() ? "" : ",") + QuoteText(user);
    line += " users=" + (users.empty() ? std::string("-") : users);
    line += " logins=" + std::to_string(s.loginSuccesses) +
            " failed=" + std::to_string(s.loginFailures);
    line += " as=" + (s.loggedInAs ? QuoteText(*s.loggedInAs) : std::string("-"));
    line += " commands=" + std::to_string(s.commands) + " replies=" + std::to_string(s.replies);
    line += " transfers=" + std::to_string(s.transfers) +
            " bytes=" + std::to_string(s.transferBytes) +
            " missing=" + std::to_string(s.missingBytes);
    line += std::string(" tls=") + (s.tls ? "yes" : "no");
    if (s.tls) line += " encrypted=" + std::to_string(s.encryptedBytes);
    std::string anomalies;
    for (std::size_t i = 0; i < kAnomalyKinds; ++i) {
        if (s.anomalies[i] == 0) continue;
        anomalies += (anomalies.empty() ? "" : ",") +
                     std::string(AnomalyName(static_cast<Anomaly>(i))) + ":" +
                     std::to_string(s.anomalies[i]);
    }
    line += " anomalies=" + (anomalies.empty() ? std::string("-") : anomalies);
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

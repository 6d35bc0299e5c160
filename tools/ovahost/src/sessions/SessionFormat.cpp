#include "sessions/SessionFormat.h"

#include "output/OutputStream.h"
#include "output/PasswordMask.h"
#include "output/ValueWriter.h"

namespace ovahost {
namespace {

std::string_view ShownArgument(const CommandRecord& r, const SessionViewOptions& options) {
    if (r.verb == "PASS" && !options.showPasswords && !r.argument.empty()) return kPasswordMask;
    return r.argument;
}

// passive:10.0.0.1>10.0.0.2:5001
void AppendChannel(std::string& out, const DataChannel& c) {
    out += c.passive ? "passive:" : "active:";
    AppendAddress(out, c.origHost);
    out += '>';
    AppendEndpoint(out, c.resp);
}

// {"passive":true,"orig_h":"10.0.0.1","resp":"10.0.0.2:5001"}
void AppendChannelJson(std::string& out, const DataChannel& c) {
    JsonObject o(out);
    o.Bool("passive", c.passive);
    std::string host;
    AppendAddress(host, c.origHost);
    o.Text("orig_h", host);
    o.Endpoint("resp", c.resp);
    o.Close();
}

bool SeveralFiles(const PacketMeta& meta, const SessionViewOptions& options) {
    return options.files.size() > 1 && meta.fileIndex < options.files.size();
}

void AppendOptionalText(JsonObject& o, std::string_view key, const std::optional<std::string>& v) {
    if (v) {
        o.Text(key, *v);
    } else {
        o.Null(key);
    }
}

}  // namespace

namespace {

// 495585: six digits, leading zeros kept.
void AppendSixDigits(std::string& out, std::uint32_t value) {
    char digits[6];
    for (int i = 5; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, 6);
}

// 0.000045, as AppendDuration writes it: the common case (endpoints of a
// command less than 2^40 seconds from the epoch) in 64 bits.
void AppendRtt(std::string& out, const PacketMeta& from, const PacketMeta& to) {
    constexpr std::int64_t kLimit = std::int64_t{1} << 40;
    if (from.seconds <= -kLimit || from.seconds >= kLimit || to.seconds <= -kLimit ||
        to.seconds >= kLimit) {
        AppendDuration(out, from, to);
        return;
    }
    const std::int64_t micros =
        (to.seconds - from.seconds) * 1000000 + (std::int64_t{to.microseconds} - from.microseconds);
    const std::uint64_t magnitude =
        micros < 0 ? static_cast<std::uint64_t>(-micros) : static_cast<std::uint64_t>(micros);
    if (micros < 0) out += '-';
    AppendDecimal(out, magnitude / 1000000);
    out += '.';
    AppendSixDigits(out, static_cast<std::uint32_t>(magnitude % 1000000));
}

// 226: a reply code, 100 to 599 (ReplyRecord::code when not 0).
void AppendCode(std::string& out, int code) {
    if (code < 100 || code > 999) {
        AppendDecimal(out, static_cast<std::uint64_t>(code));
        return;
    }
    const char digits[3] = {static_cast<char>('0' + code / 100),
                            static_cast<char>('0' + code / 10 % 10),
                            static_cast<char>('0' + code % 10)};
    out.append(digits, 3);
}

// 10.0.0.1:40000 > 10.0.0.2:21
void AppendEndpoints(std::string& out, const CommandRecord& r) {
    AppendEndpoint(out, r.client);
    out += " > ";
    AppendEndpoint(out, r.server);
}

// user="bob" cwd="/pub"
void AppendUserCwd(std::string& out, const CommandRecord& r) {
    out += "user=";
    if (r.user) {
        AppendTextQuoted(out, *r.user);
    } else {
        out += '-';
    }
    out += " cwd=";
    if (r.cwd) {
        AppendTextQuoted(out, *r.cwd);
    } else {
        out += "unknown";
    }
}

// "10.0.0.1:40000", as JsonObject::Endpoint writes the value.
std::string EndpointJson(const Endpoint& endpoint) {
    std::string scratch;
    JsonObject o(scratch);
    o.Endpoint("", endpoint);
    return scratch.substr(4);  // after {"":
}

}  // namespace

const CommandPieces& CommandPieceCache::For(const CommandRecord& r, bool json) {
    // Commands come in runs of one session: its pieces without a look-up.
    if (latest_ == nullptr || latestConnection_ != r.connection) {
        auto it = byConnection_.find(r.connection);
        if (it == byConnection_.end()) {
            if (spare_.empty()) {
                it = byConnection_.try_emplace(r.connection).first;
            } else {
                // A finished session's pieces, their strings' storage kept.
                Map::node_type node = std::move(spare_.back());
                spare_.pop_back();
                node.key() = r.connection;
                node.mapped().written = false;
                node.mapped().userCwdValid = false;
                it = byConnection_.insert(std::move(node)).position;
            }
        }
        latest_ = &it->second;
        latestConnection_ = r.connection;
    }
    CommandPieces& p = *latest_;
    if (!p.written || !(p.client == r.client) || !(p.server == r.server)) {
        p.written = true;
        p.client = r.client;
        p.server = r.server;
        p.endpoints.clear();
        p.clientJson.clear();
        p.serverJson.clear();
        if (json) {
            p.clientJson = EndpointJson(r.client);
            p.serverJson = EndpointJson(r.server);
        } else {
            AppendEndpoints(p.endpoints, r);
        }
        p.userCwdValid = false;
    }
    if (json) return p;
    if (!p.userCwdValid || p.user != r.user || p.cwd != r.cwd) {
        p.user = r.user;
        p.cwd = r.cwd;
        p.userCwd.clear();
        AppendUserCwd(p.userCwd, r);
        p.userCwdValid = true;
    }
    return p;
}

// The packet's time as AppendTime writes it, its text up to the microseconds
// written once per second: "2024-05-01T12:34:56." + "123456" + "Z".
void CommandPieceCache::AppendTime(std::string& out, const PacketMeta& meta) {
    if (meta.microseconds < 0 || meta.microseconds >= 1000000) {
        ovahost::AppendTime(out, meta);
        return;
    }
    if (!timeValid_ || timeSeconds_ != meta.seconds) {
        std::string text;
        ovahost::AppendTime(text, meta.seconds, 0);
        const std::size_t dot = text.rfind('.');
        if (dot == std::string::npos || text.compare(dot + 1, 6, "000000") != 0) {
            ovahost::AppendTime(out, meta);
            return;
        }
        timePrefix_ = text.substr(0, dot + 1);
        timeSuffix_ = text.substr(dot + 7);
        timeSeconds_ = meta.seconds;
        timeValid_ = true;
    }
    out += timePrefix_;
    AppendSixDigits(out, static_cast<std::uint32_t>(meta.microseconds));
    out += timeSuffix_;
}

void CommandPieceCache::Forget(std::uint64_t connection) {
    if (latest_ != nullptr && latestConnection_ == connection) latest_ = nullptr;
    Map::node_type node = byConnection_.extract(connection);
    if (!node.empty() && spare_.size() < kSparePieces) spare_.push_back(std::move(node));
}

std::string CommandText(const CommandRecord& r, const SessionViewOptions& options) {
    std::string line;
    AppendCommandText(line, r, options, nullptr);
    return line;
}

// Written piece by piece into `line`: a line per command of a large capture.
void AppendCommandText(std::string& line, const CommandRecord& r, const SessionViewOptions& options,
                       CommandPieceCache* cache) {
    if (SeveralFiles(r.meta, options)) {
        AppendTextQuoted(line, options.files[r.meta.fileIndex]);
        line += ' ';
    }
    AppendDecimal(line, r.connection);
    line += " #";
    AppendDecimal(line, r.sequence);
    line += ' ';
    if (cache != nullptr) {
        cache->AppendTime(line, r.meta);
    } else {
        AppendTime(line, r.meta);
    }
    line += ' ';
    if (cache != nullptr) {
        const CommandPieces& p = cache->For(r, false);
        line += p.endpoints;
        line += ' ';
        line += p.userCwd;
    } else {
        AppendEndpoints(line, r);
        line += ' ';
        AppendUserCwd(line, r);
    }
    line += ' ';
    line += r.verb;
    if (!r.argument.empty()) {
        line += ' ';
        AppendTextQuoted(line, ShownArgument(r, options));
    }
    if (r.path) {
        line += " path=";
        AppendTextQuoted(line, *r.path);
    }
    line += " replies=";
    const ReplyRecord* final = nullptr;
    for (std::size_t i = 0; i < r.replies.size(); ++i) {
        const ReplyRecord& reply = r.replies[i];
        if (i != 0) line += ',';
        if (reply.code != 0) {
            AppendCode(line, reply.code);
        } else {
            line += '?';
        }
        if (reply.lineCount > 1) {
            line += '(';
            AppendDecimal(line, std::uint64_t{reply.lineCount});
            line += " lines)";
        }
        if (reply.code == r.finalCode) final = &reply;
    }
    if (r.replies.empty()) line += '-';
    if (r.finalCode != 0) {
        line += " final=";
        AppendCode(line, r.finalCode);
        if (final != nullptr) {
            line += ' ';
            AppendTextQuoted(line, final->text);
        }
        line += " rtt=";
        AppendRtt(line, r.meta, r.finalMeta);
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
            AppendTextQuoted(line, t.extractedPath);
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
}

std::string CommandJson(const CommandRecord& r, const SessionViewOptions& options) {
    std::string out;
    AppendCommandJson(out, r, options, nullptr);
    return out;
}

void AppendCommandJson(std::string& out, const CommandRecord& r, const SessionViewOptions& options,
                       CommandPieceCache* cache) {
    JsonObject o(out);
    if (SeveralFiles(r.meta, options)) o.Text("file", options.files[r.meta.fileIndex]);
    o.Number("connection", r.connection);
    o.Number("seq", r.sequence);
    o.Number("frame", r.meta.frame);
    o.Time("time", r.meta);
    if (cache != nullptr) {
        const CommandPieces& p = cache->For(r, true);
        o.Key("client") += p.clientJson;
        o.Key("server") += p.serverJson;
    } else {
        o.Endpoint("client", r.client);
        o.Endpoint("server", r.server);
    }
    AppendOptionalText(o, "user", r.user);
    AppendOptionalText(o, "cwd", r.cwd);
    o.Text("command", r.verb);
    if (r.argument.empty()) {
        o.Null("arg");
    } else {
        o.Text("arg", ShownArgument(r, options));
    }
    AppendOptionalText(o, "path", r.path);
    std::string& replies = o.Key("replies");
    replies += '[';
    for (std::size_t i = 0; i < r.replies.size(); ++i) {
        const ReplyRecord& reply = r.replies[i];
        if (i != 0) replies += ',';
        JsonObject ro(replies);
        if (reply.code != 0) {
            ro.Number("code", reply.code);
        } else {
            ro.Null("code");
        }
        ro.Text("text", reply.text);
        std::string& lines = ro.Key("lines");
        lines += '[';
        for (std::size_t k = 0; k < reply.lines.size(); ++k) {
            if (k != 0) lines += ',';
            AppendJsonText(lines, reply.lines[k]);
        }
        lines += ']';
        ro.Number("line_count", std::uint64_t{reply.lineCount});
        ro.Number("frame", reply.meta.frame);
        ro.Time("time", reply.meta);
        ro.Close();
    }
    replies += ']';
    if (r.finalCode != 0) {
        o.Number("reply_code", r.finalCode);
        o.Real("response_time", DurationSeconds(r.meta, r.finalMeta));
    } else {
        o.Null("reply_code");
        o.Null("response_time");
    }
    if (r.channel) {
        AppendChannelJson(o.Key("data_channel"), *r.channel);
    } else {
        o.Null("data_channel");
    }
    o.Bool("sets_up_channel", r.channelSetUp);
    if (r.transfer) {
        const TransferLink& t = *r.transfer;
        std::string& transfer = o.Key("transfer");
        JsonObject to(transfer);
        to.Number("id", t.number);
        if (t.hasData) {
            std::string& data = to.Key("data");
            JsonObject d(data);
            d.Endpoint("client", t.dataClient);
            d.Endpoint("server", t.dataServer);
            d.Close();
        } else {
            to.Null("data");
        }
        if (t.announced) {
            to.Number("announced", *t.announced);
        } else {
            to.Null("announced");
        }
        to.Number("seen", t.seen);
        to.Number("missing", t.missing);
        if (t.extractedPath.empty()) {
            to.Null("extracted");
        } else {
            to.Text("extracted", t.extractedPath);
        }
        if (t.sha256.empty()) {
            to.Null("sha256");
        } else {
            to.Text("sha256", t.sha256);
        }
        to.Close();
    } else {
        o.Null("transfer");
    }
    AppendOptionalText(o, "mime_type", r.mimeType);
    if (r.fileSize) {
        o.Number("file_size", *r.fileSize);
    } else {
        o.Null("file_size");
    }
    o.Bool("tls_follows", r.tlsFollows);
    std::string& anomalies = o.Key("anomalies");
    anomalies += '[';
    for (std::size_t i = 0; i < r.anomalies.size(); ++i) {
        if (i != 0) anomalies += ',';
        AppendJsonText(anomalies, AnomalyName(r.anomalies[i]));
    }
    anomalies += ']';
    o.Close();
}

// Written piece by piece into one string: a line per session of a large capture.
std::string SessionText(const SessionRecord& s, const SessionViewOptions& options) {
    std::string line;
    line.reserve(256);
    if (SeveralFiles(s.first, options)) {
        AppendTextQuoted(line, options.files[s.first.fileIndex]);
        line += ' ';
    }
    AppendDecimal(line, s.connection);
    line += ' ';
    AppendTime(line, s.first);
    line += ' ';
    AppendTime(line, s.last);
    line += ' ';
    AppendEndpoint(line, s.client);
    line += " > ";
    AppendEndpoint(line, s.server);
    line += " users=";
    for (std::size_t i = 0; i < s.users.size(); ++i) {
        if (i != 0) line += ',';
        AppendTextQuoted(line, s.users[i]);
    }
    if (s.users.empty()) line += '-';
    const auto count = [&line](const char* name, std::uint64_t value) {
        line += name;
        AppendDecimal(line, value);
    };
    count(" logins=", s.loginSuccesses);
    count(" failed=", s.loginFailures);
    line += " as=";
    if (s.loggedInAs) {
        AppendTextQuoted(line, *s.loggedInAs);
    } else {
        line += '-';
    }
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
    std::string out;
    out.reserve(384);
    JsonObject o(out);
    if (SeveralFiles(s.first, options)) o.Text("file", options.files[s.first.fileIndex]);
    o.Number("connection", s.connection);
    o.Endpoint("client", s.client);
    o.Endpoint("server", s.server);
    o.Time("first", s.first);
    o.Time("last", s.last);
    std::string& users = o.Key("users");
    users += '[';
    for (std::size_t i = 0; i < s.users.size(); ++i) {
        if (i != 0) users += ',';
        AppendJsonText(users, s.users[i]);
    }
    users += ']';
    std::string& logins = o.Key("logins");
    JsonObject lo(logins);
    lo.Number("succeeded", s.loginSuccesses);
    lo.Number("failed", s.loginFailures);
    AppendOptionalText(lo, "user", s.loggedInAs);
    lo.Close();
    o.Number("commands", s.commands);
    o.Number("replies", s.replies);
    o.Number("transfers", s.transfers);
    o.Number("transfer_bytes", s.transferBytes);
    o.Number("missing_bytes", s.missingBytes);
    o.Bool("tls", s.tls);
    o.Number("encrypted_bytes", s.encryptedBytes);
    std::string& anomalies = o.Key("anomalies");
    JsonObject ao(anomalies);
    for (std::size_t i = 0; i < kAnomalyKinds; ++i) {
        if (s.anomalies[i] != 0) ao.Number(AnomalyName(static_cast<Anomaly>(i)), s.anomalies[i]);
    }
    ao.Close();
    o.Close();
    return out;
}

void SessionViewWriter::OnCommand(const CommandRecord& record) {
    if (!options_.commands) return;
    line_.clear();
    if (options_.jsonl) {
        AppendCommandJson(line_, record, options_, &pieces_);
    } else {
        AppendCommandText(line_, record, options_, &pieces_);
    }
    line_ += '\n';
    out_.WriteRecord(line_);
}

void SessionViewWriter::OnSession(const SessionRecord& record) {
    pieces_.Forget(record.connection);
    if (options_.commands) return;
    std::string line =
        options_.jsonl ? SessionJson(record, options_) : SessionText(record, options_);
    line += '\n';
    out_.WriteRecord(line);
}

}  // namespace ovahost

#include "sessions/SessionTracker.h"

#include <algorithm>
#include <array>
#include <vector>

#include "sessions/ChannelEndpoints.h"
#include "sessions/FtpPaths.h"

namespace ovahost {
namespace {

// The commands whose argument names a file or directory: their records carry
// the full path.
constexpr std::array<std::string_view, 14> kPathCommands = {"APPE", "CWD",  "DELE", "MKD",  "RETR",
                                                            "RMD",  "RNFR", "RNTO", "STOR", "STOU",
                                                            "SIZE", "MDTM", "MLST", "XMKD"};
// The commands whose argument Zeek's ftp.log writes as a URL (its file_cmds,
// REST among them).
constexpr std::array<std::string_view, 13> kUrlCommands = {"APPE", "CWD",  "DELE", "MKD",  "RETR",
                                                           "RMD",  "RNFR", "RNTO", "STOR", "STOU",
                                                           "REST", "SIZE", "MDTM"};
// The commands that move data over a data connection (the --transfers records).
constexpr std::array<std::string_view, 7> kTransferCommands = {"RETR", "STOR", "APPE", "STOU",
                                                               "LIST", "NLST", "MLSD"};
// Digits of a size that fit in 64 bits whatever they are.
constexpr std::size_t kMaxSizeDigits = 19;

template <std::size_t N>
bool In(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view StripLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// 226 Transfer complete. -> 226; 0 for "99 PASV invalid", "230_no_space" or
// a line without digits.
int ReplyCode(std::string_view line) {
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return 0;
    if (line[0] < '1' || line[0] > '5') return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// "226 Transfer complete." -> "Transfer complete."
std::string_view TextAfterCode(std::string_view line) {
    if (ReplyCode(line) == 0) return line;
    return line.size() > 4 ? line.substr(4) : std::string_view();
}

// 213 34826629 -> 34826629
std::optional<std::uint64_t> SizeOf213(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text.size() > kMaxSizeDigits) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// 150 Opening BINARY mode data connection for report (1).pdf (5 bytes). -> 5:
// the last "(N bytes)" or "(N)", as a file name may hold parentheses itself.
std::optional<std::uint64_t> SizeOf150(std::string_view text) {
    std::optional<std::uint64_t> found;
    for (std::size_t open = text.find('('); open != std::string_view::npos;
         open = text.find('(', open + 1)) {
        std::size_t i = open + 1;
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (i < text.size() && IsDigit(text[i]) && digits < kMaxSizeDigits) {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || (i < text.size() && IsDigit(text[i]))) continue;
        const std::string_view rest = text.substr(i);
        bool bytes = rest.size() >= 7 && rest[0] == ' ' && rest[6] == ')';
        for (std::size_t k = 0; bytes && k < 5; ++k) bytes = Upper(rest[1 + k]) == "BYTES"[k];
        if (rest.starts_with(")") || bytes) found = value;
    }
    return found;
}

// [2001:db8::1] or 10.0.0.1, as a URL holds a host.
std::string UriHost(const IpAddress& address);

}  // namespace

std::string_view AnomalyName(Anomaly anomaly) {
    switch (anomaly) {
        case Anomaly::kBouncePort:
            return "bounce-port";
        case Anomaly::kPrivilegedDataPort:
            return "privileged-data-port";
        case Anomaly::kRepeatedFailedLogins:
            return "repeated-failed-logins";
        case Anomaly::kReplyWithoutCommand:
            return "reply-without-command";
        case Anomaly::kReplyWithoutCode:
            return "reply-without-code";
        case Anomaly::kCommandTooLong:
            return "command-too-long";
        case Anomaly::kBytesLost:
            return "bytes-lost";
    }
    return "unknown";
}

bool CommandRecord::HasAnomaly(Anomaly a) const {
    return std::find(anomalies.begin(), anomalies.end(), a) != anomalies.end();
}

namespace {

std::string UriHost(const IpAddress& address) {
    char text[64];
    if (!address.v6) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.bytes[0], address.bytes[1],
                      address.bytes[2], address.bytes[3]);
        return text;
    }
    // RFC 5952: lower case, the longest run of two or more zero groups as "::".
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) {
        groups[i] = (unsigned{address.bytes[2 * i]} << 8) | address.bytes[2 * i + 1];
    }
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            i += bestLength - 1;
            continue;
        }
        if (out.size() > 1 && out.back() != ':') out += ':';
        std::snprintf(text, sizeof text, "%x", groups[i]);
        out += text;
    }
    return out + "]";
}

void AddAnomaly(CommandRecord& record, AnomalyCounts& counts, Anomaly anomaly) {
    if (!record.HasAnomaly(anomaly)) record.anomalies.push_back(anomaly);
    ++counts[static_cast<std::size_t>(anomaly)];
}

}  // namespace

struct SessionTracker::Held {
    CommandRecord record;
    bool waitsTransfer = false;  // a transfer command whose --transfers record has not come
    bool answered = false;       // its final reply came, or a line without code in its place
    std::optional<std::uint64_t> endOffset;  // client stream position after the command
};

struct SessionTracker::Session {
    SessionRecord record;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> cwd;          // absolute; empty: not known
    std::string zeekCwd = ".";               // the working directory as Zeek's ftp.log follows it
    std::optional<DataChannel> channel;      // set up and not yet used by a transfer
    std::deque<std::unique_ptr<Held>> held;  // not yet reported, in order
    std::deque<Held*> pending;               // waiting for their final reply, in order
    std::uint64_t sequence = 0;
    bool greetingSeen = false;
    bool loggedIn = false;  // since the latest USER
    bool switchedToTls = false;
    std::array<std::optional<std::uint64_t>, 2> nextOffset;  // client, server
};

SessionTracker::SessionTracker(ISessionRecordSink& sink) : sink_(sink) {}
SessionTracker::~SessionTracker() = default;

SessionTracker::Session& SessionTracker::SessionFor(const SessionMessage& message,
                                                    const Endpoint& client,
                                                    const Endpoint& server) {
    const Key key{client, server};
    auto it = sessions_.find(key);
    if (it == sessions_.end() ||
        (message.connection != 0 && it->second->record.connection != message.connection)) {
        if (it != sessions_.end()) Close(it);  // the endpoints carry a new connection
        auto s = std::make_unique<Session>();
        s->record.connection = message.connection != 0 ? message.connection : nextConnection_++;
        s->record.client = client;
        s->record.server = server;
        s->record.first = message.meta;
        it = sessions_.emplace(key, std::move(s)).first;
    }
    return *it->second;
}

void SessionTracker::OnControlMessage(const SessionMessage& message) {
    const Endpoint& client = message.fromServer ? message.dst : message.src;
    const Endpoint& server = message.fromServer ? message.src : message.dst;
    Session& s = SessionFor(message, client, server);
    s.record.last = message.meta;
    if (s.switchedToTls) {
        // Bytes the gate in front of the decoder let through are TLS all the same.
        s.record.encryptedBytes += message.bytes.size();
        return;
    }
    if (message.fromServer) {
        OnReply(s, message);
    } else {
        OnCommand(s, message);
    }
    Flush(s, false);
}

void SessionTracker::NoteLostBytes(Session& s, const SessionMessage& message,
                                   CommandRecord* record) {
    std::optional<std::uint64_t>& next = s.nextOffset[message.fromServer ? 1 : 0];
    bool lost = message.end == MessageEnd::kBeforeGap;
    if (message.offset) {
        if (next && *message.offset > *next) {
            s.record.missingBytes += *message.offset - *next;
            lost = true;
        }
        next = *message.offset + message.bytes.size();
    }
    if (lost && record != nullptr) {
        AddAnomaly(*record, s.record.anomalies, Anomaly::kBytesLost);
    } else if (lost) {
        ++s.record.anomalies[static_cast<std::size_t>(Anomaly::kBytesLost)];
    }
}

// RETR docs/a.txt\r\n
void SessionTracker::OnCommand(Session& s, const SessionMessage& message) {
    const std::string_view line = StripLineEnd(message.bytes.substr(0, message.bytes.find('\n')));
    const std::size_t blank = line.find(' ');
    auto h = std::make_unique<Held>();
    CommandRecord& r = h->record;
    r.connection = s.record.connection;
    r.sequence = ++s.sequence;
    r.client = s.record.client;
    r.server = s.record.server;
    r.meta = message.meta;
    for (char c : line.substr(0, blank)) r.verb.push_back(Upper(c));
    if (blank != std::string_view::npos) r.argument = line.substr(blank + 1);
    ++s.record.commands;
    if (message.offset) h->endOffset = *message.offset + message.bytes.size();

    if (r.verb == "USER") {
        s.user = r.argument;
        s.loggedIn = false;
        if (std::find(s.record.users.begin(), s.record.users.end(), r.argument) ==
            s.record.users.end()) {
            s.record.users.push_back(r.argument);
        }
    } else if (r.verb == "PASS") {
        s.password = r.argument;
    }
    r.user = s.user;
    r.password = s.password;
    r.cwd = s.cwd;
    if (In(kPathCommands, r.verb) || ((r.verb == "LIST" || r.verb == "NLST" || r.verb == "MLSD") &&
                                      !r.argument.empty() && r.argument.front() != '-')) {
        r.path = FullPath(s.cwd, r.argument);
    }
    if (In(kUrlCommands, r.verb)) {
        std::string path = ZeekCompressPath(ZeekBuildPath(s.zeekCwd, r.argument));
        if (path.empty() || path.front() != '/') path.insert(0, "/");
        r.url = "ftp://" + UriHost(s.record.server.address) + path;
    }

    // PORT 10,0,0,1,4,1 / EPRT |1|10.0.0.1|1025|: the client will accept.
    std::optional<Endpoint> active;
    if (r.verb == "PORT") {
        active = message.decoderEndpoint ? message.decoderEndpoint : ParsePortArgument(r.argument);
    } else if (r.verb == "EPRT") {
        active = ParseExtendedPort(r.argument);
    }
    if (active) {
        DataChannel channel{false, s.record.server.address, *active};
        r.channel = channel;
        r.channelSetUp = true;
        s.channel = channel;
        if (!SameHost(active->address, s.record.client.address)) {
            AddAnomaly(r, s.record.anomalies, Anomaly::kBouncePort);
        }
        if (active->port < 1024) AddAnomaly(r, s.record.anomalies, Anomaly::kPrivilegedDataPort);
    }
    if (In(kTransferCommands, r.verb)) {
        h->waitsTransfer = true;
        r.channel = s.channel;
        s.channel.reset();  // one data connection per setup
    }
    if (message.end == MessageEnd::kCut)
        AddAnomaly(r, s.record.anomalies, Anomaly::kCommandTooLong);
    NoteLostBytes(s, message, &r);

    Held* raw = h.get();
    s.held.push_back(std::move(h));
    s.pending.push_back(raw);
}

SessionTracker::Held& SessionTracker::Unsolicited(Session& s, const SessionMessage& message,
                                                  bool greeting) {
    auto h = std::make_unique<Held>();
    CommandRecord& r = h->record;
    r.connection = s.record.connection;
    r.sequence = greeting ? 0 : ++s.sequence;
    r.client = s.record.client;
    r.server = s.record.server;
    r.meta = message.meta;
    r.verb = greeting ? "<init>" : "<missing>";
    r.user = s.user;
    r.password = s.password;
    r.cwd = s.cwd;
    h->answered = true;
    if (greeting) {
        // It answers before any command, even those sent before it.
        s.held.push_front(std::move(h));
        return *s.held.front();
    }
    AddAnomaly(r, s.record.anomalies, Anomaly::kReplyWithoutCommand);
    s.held.push_back(std::move(h));
    return *s.held.back();
}

// 230-Welcome\r\n 230 Logged in.\r\n
void SessionTracker::OnReply(Session& s, const SessionMessage& message) {
    ReplyRecord reply;
    reply.meta = message.meta;
    std::string_view rest = message.bytes;
    std::string_view lastLine;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = StripLineEnd(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (reply.lines.size() < kMaxReplyLinesKept) reply.lines.emplace_back(line);
        ++reply.lineCount;
        lastLine = line;
    }
    const std::string_view firstLine = reply.lines.empty() ? std::string_view() : reply.lines[0];
    reply.code = ReplyCode(firstLine);
    // A multi-line reply's text is that of its last line, which carries the code again.
    reply.text = reply.code != 0 && ReplyCode(lastLine) == reply.code ? TextAfterCode(lastLine)
                                                                      : TextAfterCode(firstLine);
    ++s.record.replies;

    Held* target = nullptr;
    if (!s.pending.empty()) {
        Held* front = s.pending.front();
        // Sent before the server had read the oldest waiting command: not its answer.
        const bool unread =
            message.peerAcked && front->endOffset && *message.peerAcked < *front->endOffset;
        if (!unread) target = front;
    }
    // The server's first words (120, 220, or 421 when it refuses service) answer
    // no command, even when the client sent some before them.
    const bool greeting = !s.greetingSeen && (reply.code == 220 || reply.code == 120 ||
                                              (target == nullptr && reply.code == 421));
    if (reply.code != 0) s.greetingSeen = true;
    if (greeting) target = nullptr;
    if (target == nullptr && reply.code == 0 && !greeting) {
        // A line without code when nothing waits: counted, kept in no record.
        ++s.record.anomalies[static_cast<std::size_t>(Anomaly::kReplyWithoutCode)];
        NoteLostBytes(s, message, nullptr);
        return;
    }
    Held& h = target != nullptr ? *target : Unsolicited(s, message, greeting);
    CommandRecord& r = h.record;
    NoteLostBytes(s, message, &r);
    r.replies.push_back(reply);
    const ReplyRecord& kept = r.replies.back();
    if (reply.code == 0) {
        // "99 PASV invalid": the server's answer all the same, only without a
        // valid code; the next reply belongs to the next command.
        AddAnomaly(r, s.record.anomalies, Anomaly::kReplyWithoutCode);
        h.answered = true;
        s.pending.pop_front();
        return;
    }
    if (reply.code < 200 && target != nullptr) {
        if (r.verb == "RETR" && reply.code == 150) r.fileSize = SizeOf150(kept.text);
        return;
    }
    r.finalCode = reply.code;
    r.finalMeta = message.meta;
    h.answered = true;
    if (target != nullptr) {
        s.pending.pop_front();
        ApplyFinalReply(s, h, kept, message);
    }
}

void SessionTracker::ApplyFinalReply(Session& s, Held& h, const ReplyRecord& reply,
                                     const SessionMessage& message) {
    CommandRecord& r = h.record;
    const int code = reply.code;
    const std::string_view text = reply.text;
    if (r.verb == "SIZE" && code == 213) r.fileSize = SizeOf213(text);

    // 227 Entering Passive Mode (10,0,0,2,19,137) / 229 ... (|||6446|): the server will accept.
    std::optional<Endpoint> passive;
    if ((r.verb == "PASV" || r.verb == "EPSV") && code == 227) {
        passive = message.decoderEndpoint
                      ? message.decoderEndpoint
                      : ParsePassiveReply(reply.lines.empty() ? text : reply.lines[0]);
    } else if ((r.verb == "PASV" || r.verb == "EPSV") && code == 229) {
        if (std::optional<std::uint16_t> port = ParseExtendedPassiveReply(text)) {
            passive = Endpoint{s.record.server.address, *port};
        }
    }
    if (passive) {
        DataChannel channel{true, s.record.client.address, *passive};
        r.channel = channel;
        r.channelSetUp = true;
        s.channel = channel;
        if (passive->port < 1024) AddAnomaly(r, s.record.anomalies, Anomaly::kPrivilegedDataPort);
    }

    if (r.verb == "CWD" && code == 250) {
        std::optional<std::string> quoted = QuotedDirectory(text);
        s.cwd = quoted && quoted->starts_with("/") ? NormalisePath(*quoted)
                                                   : FullPath(s.cwd, r.argument);
        s.zeekCwd = ZeekCompressPath(ZeekBuildPath(s.zeekCwd, r.argument));
    } else if (r.verb == "CDUP" && (code == 200 || code == 250)) {
        if (s.cwd) s.cwd = NormalisePath(*s.cwd + "/..");
        s.zeekCwd = ZeekCompressPath(s.zeekCwd + "/..");
    } else if ((r.verb == "PWD" || r.verb == "XPWD") && code == 257) {
        std::optional<std::string> quoted = QuotedDirectory(text);
        if (quoted && quoted->starts_with("/")) s.cwd = NormalisePath(*quoted);
        s.zeekCwd = ZeekExtractPath(text);
    }

    if (r.verb == "USER" || r.verb == "PASS" || r.verb == "ACCT") {
        if (code == 230 || (r.verb != "USER" && code == 202)) {
            // One login, however many of USER, PASS and ACCT were answered 230.
            if (!s.loggedIn) ++s.record.loginSuccesses;
            s.loggedIn = true;
            s.record.loggedInAs = s.user;
        } else if (code == 530 || (r.verb == "PASS" && code >= 400)) {
            ++s.record.loginFailures;
            if (s.record.loginFailures >= kFailedLoginThreshold) {
                AddAnomaly(r, s.record.anomalies, Anomaly::kRepeatedFailedLogins);
            }
        }
    }
    if (r.verb == "AUTH" && code == 234) {
        std::string mechanism;
        for (char c : r.argument) {
            if (c != ' ') mechanism.push_back(Upper(c));
        }
        if (mechanism == "TLS" || mechanism == "SSL" || mechanism == "TLS-C" ||
            mechanism == "TLS-P") {
            r.tlsFollows = true;
            s.record.tls = true;
            s.switchedToTls = true;
        }
    }
}

void SessionTracker::OnTransferType(std::uint64_t transfer, std::optional<std::string> type) {
    types_[transfer] = std::move(type);
}

void SessionTracker::OnTransfer(const TransferRecord& record) {
    std::optional<std::string> type;
    if (auto it = types_.find(record.number); it != types_.end()) {
        type = std::move(it->second);
        types_.erase(it);
    }
    auto it = sessions_.find(Key{record.controlClient, record.controlServer});
    if (it == sessions_.end()) return;
    Session& s = *it->second;
    ++s.record.transfers;
    s.record.transferBytes += record.seen;
    s.record.missingBytes += record.missing;
    for (auto& h : s.held) {
        CommandRecord& r = h->record;
        if (!h->waitsTransfer || r.verb != record.command ||
            r.meta.frame != record.commandMeta.frame ||
            r.meta.fileIndex != record.commandMeta.fileIndex) {
            continue;
        }
        TransferLink link;
        link.number = record.number;
        link.announced = record.announced;
        link.seen = record.seen;
        link.missing = record.missing;
        link.hasData = record.hasData;
        link.dataClient = record.dataClient;
        link.dataServer = record.dataServer;
        if (record.extracted) {
            link.extractedPath = record.extracted->path;
            link.sha256 = record.extracted->sha256;
        }
        r.transfer = link;
        if (record.hasData) r.mimeType = std::move(type);
        if (record.missing != 0) AddAnomaly(r, s.record.anomalies, Anomaly::kBytesLost);
        h->waitsTransfer = false;
        break;
    }
    Flush(s, false);
}

void SessionTracker::Flush(Session& s, bool all) {
    while (!s.held.empty()) {
        Held& h = *s.held.front();
        const bool complete = h.answered && !h.waitsTransfer;
        if (!complete && !all && s.held.size() <= kMaxHeldCommands) return;
        s.pending.erase(std::remove(s.pending.begin(), s.pending.end(), &h), s.pending.end());
        ++commandsReported_;
        sink_.OnCommand(h.record);
        s.held.pop_front();
    }
}

void SessionTracker::Close(std::map<Key, std::unique_ptr<Session>>::iterator it) {
    Session& s = *it->second;
    Flush(s, true);
    ++sessionsReported_;
    sink_.OnSession(s.record);
    sessions_.erase(it);
}

void SessionTracker::OnControlClosed(const Endpoint& client, const Endpoint& server,
                                     std::uint64_t encryptedBytes) {
    auto it = sessions_.find(Key{client, server});
    if (it == sessions_.end()) return;
    it->second->record.encryptedBytes += encryptedBytes;
    Close(it);
}

void SessionTracker::Finish() {
    std::vector<std::map<Key, std::unique_ptr<Session>>::iterator> open;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) open.push_back(it);
    std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) {
        return a->second->record.connection < b->second->record.connection;
    });
    for (auto it : open) Close(it);
    types_.clear();
}

}  // namespace ovahost

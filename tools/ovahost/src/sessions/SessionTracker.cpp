#include "sessions/SessionTracker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <variant>
#include <vector>

#include "OvaAscii.h"
#include "OvaFtpModuleFacts.h"
#include "output/ValueWriter.h"
#include "sessions/ChannelEndpoints.h"
#include "sessions/FtpPaths.h"

namespace ovahost {
namespace {

// What the decoder wrote of the endpoint that "PORT ..." from the client (the
// mobile end) or "227 ..." from the server (the server's end) names; empty
// for other messages and where the decoder wrote none.
std::optional<Endpoint> DecoderEndpoint(const MessageRecord& record) {
    const std::string_view bytes = record.bytes;
    const bool names = record.fromServer
                           ? bytes.starts_with("227")
                           : bytes.size() >= 4 && OvaAsciiUpper(bytes[0]) == 'P' &&
                                 OvaAsciiUpper(bytes[1]) == 'O' && OvaAsciiUpper(bytes[2]) == 'R' &&
                                 OvaAsciiUpper(bytes[3]) == 'T';
    if (!names) return std::nullopt;
    const std::string_view addrName = record.fromServer ? kAttrServerAddr : kAttrMobileAddr;
    const std::string_view portName = record.fromServer ? kAttrServerPort : kAttrMobilePort;
    std::optional<std::uint64_t> addr, port;
    for (const NamedValue& attribute : record.attributes) {
        if (attribute.value.byHost) continue;
        if (attribute.name != addrName && attribute.name != portName) continue;
        std::optional<std::uint64_t> number;
        if (const auto* s = std::get_if<std::int64_t>(&attribute.value.value)) {
            if (*s >= 0) number = static_cast<std::uint64_t>(*s);
        } else if (const auto* u = std::get_if<std::uint64_t>(&attribute.value.value)) {
            number = *u;
        }
        (attribute.name == addrName ? addr : port) = number;
    }
    if (!addr || !port || *addr > 0xFFFFFFFFu || *port > 0xFFFFu) return std::nullopt;
    Endpoint endpoint;
    for (int i = 0; i < 4; ++i) {
        endpoint.address.bytes[i] = static_cast<std::uint8_t>(*addr >> (24 - 8 * i));
    }
    endpoint.port = static_cast<std::uint16_t>(*port);
    return endpoint;
}

// What the tracker does with a command's argument and its data: kPath, the
// argument names a file or directory (the record gets its full path); kUrl,
// Zeek's ftp.log writes it as a URL (its file_cmds, REST among them);
// kTransfer, it moves data over a data connection (a --transfers record);
// kListing, a listing whose argument names a path unless it is an option.
enum VerbFlag : std::uint8_t { kPath = 1, kUrl = 2, kTransfer = 4, kListing = 8 };

// The commands whose replies change what the tracker follows.
enum class Verb : std::uint8_t {
    kOther,
    kUser,
    kPass,
    kAcct,
    kAuth,
    kCwd,
    kCdup,
    kPwd,
    kPasv,
    kEpsv,
    kPort,
    kEprt,
    kSize,
    kRetr
};

struct VerbFacts {
    std::string_view verb;
    std::uint8_t flags;
    Verb kind = Verb::kOther;
};

constexpr VerbFacts kVerbs[] = {
    {"APPE", kPath | kUrl | kTransfer},
    {"CWD", kPath | kUrl, Verb::kCwd},
    {"DELE", kPath | kUrl},
    {"MKD", kPath | kUrl},
    {"XMKD", kPath},
    {"RETR", kPath | kUrl | kTransfer, Verb::kRetr},
    {"RMD", kPath | kUrl},
    {"RNFR", kPath | kUrl},
    {"RNTO", kPath | kUrl},
    {"STOR", kPath | kUrl | kTransfer},
    {"STOU", kPath | kUrl | kTransfer},
    {"REST", kUrl},
    {"SIZE", kPath | kUrl, Verb::kSize},
    {"MDTM", kPath | kUrl},
    {"MLST", kPath},
    {"LIST", kTransfer | kListing},
    {"NLST", kTransfer | kListing},
    {"MLSD", kTransfer | kListing},
    {"USER", 0, Verb::kUser},
    {"PASS", 0, Verb::kPass},
    {"ACCT", 0, Verb::kAcct},
    {"AUTH", 0, Verb::kAuth},
    {"CDUP", 0, Verb::kCdup},
    {"XCUP", 0, Verb::kCdup},
    {"PWD", 0, Verb::kPwd},
    {"XPWD", 0, Verb::kPwd},
    {"PASV", 0, Verb::kPasv},
    {"EPSV", 0, Verb::kEpsv},
    {"PORT", 0, Verb::kPort},
    {"EPRT", 0, Verb::kEprt},
};

// A verb of up to four letters as one number, so that the table is searched
// by integer comparisons; 0 for a longer one, which no row holds.
constexpr std::uint32_t Packed(std::string_view verb) {
    if (verb.size() > 4) return 0;
    std::uint32_t value = 0;
    for (char c : verb) value = (value << 8) | static_cast<unsigned char>(c);
    return value << (8 * (4 - verb.size()));
}

const VerbFacts& FactsOf(std::string_view verb) {
    static constexpr VerbFacts kNone{"", 0};
    static constexpr auto kPacked = [] {
        std::array<std::uint32_t, std::size(kVerbs)> packed{};
        for (std::size_t i = 0; i < packed.size(); ++i) packed[i] = Packed(kVerbs[i].verb);
        return packed;
    }();
    const std::uint32_t key = Packed(verb);
    if (key == 0) return kNone;
    for (std::size_t i = 0; i < kPacked.size(); ++i) {
        if (kPacked[i] == key) return kVerbs[i];
    }
    return kNone;
}

// Digits of a size that fit in 64 bits whatever they are.
constexpr std::size_t kMaxSizeDigits = 19;

std::string_view StripLineEnd(std::string_view line) {
    while (!line.empty() && OvaIsLineEnd(line.back())) line.remove_suffix(1);
    return line;
}

// 226 Transfer complete. -> 226; 0 for "99 PASV invalid", "230_no_space" or
// a line without digits.
int ReplyCode(std::string_view line) {
    if (line.size() < 3 || !OvaIsAsciiDigit(line[0]) || !OvaIsAsciiDigit(line[1]) ||
        !OvaIsAsciiDigit(line[2])) {
        return 0;
    }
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
        if (!OvaIsAsciiDigit(c)) return std::nullopt;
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
        while (i < text.size() && OvaIsAsciiDigit(text[i]) && digits < kMaxSizeDigits) {
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || (i < text.size() && OvaIsAsciiDigit(text[i]))) continue;
        const std::string_view rest = text.substr(i);
        bool bytes = rest.size() >= 7 && rest[0] == ' ' && rest[6] == ')';
        for (std::size_t k = 0; bytes && k < 5; ++k)
            bytes = OvaAsciiUpper(rest[1 + k]) == "BYTES"[k];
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
    std::string out = address.v6 ? "[" : "";
    AppendAddress(out, address);
    if (address.v6) out += ']';
    return out;
}

void AddAnomaly(CommandRecord& record, AnomalyCounts& counts, Anomaly anomaly) {
    if (!record.HasAnomaly(anomaly)) record.anomalies.push_back(anomaly);
    ++counts[static_cast<std::size_t>(anomaly)];
}

}  // namespace

// A server message read in place: its code, first and last lines, the text
// after the code, and how many lines it has.
struct SessionTracker::ReplyView {
    int code = 0;
    std::string_view first;
    std::string_view last;
    std::string_view text;
    std::size_t lines = 0;
};

struct SessionTracker::Held {
    CommandRecord record;
    // The storage of the record's optional strings while they hold none.
    std::string pathStorage;
    std::string userStorage;
    std::string passwordStorage;
    std::string cwdStorage;
    bool waitsTransfer = false;  // a transfer command whose --transfers record has not come
    bool answered = false;       // its final reply came, or a line without code in its place
    Verb kind = Verb::kOther;
    std::optional<std::uint64_t> endOffset;  // client stream position after the command
};

struct SessionTracker::Session {
    SessionRecord record;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> cwd;      // absolute; empty: not known
    std::string zeekCwd = ".";           // the working directory as Zeek's ftp.log follows it
    std::optional<DataChannel> channel;  // set up and not yet used by a transfer
    // Not yet reported, in order; and of those, the commands waiting for their
    // final reply. Both hold a command or two at a time: vectors, which a
    // session of its own among thousands keeps small.
    std::vector<std::unique_ptr<Held>> held;
    std::vector<Held*> pending;
    std::uint64_t sequence = 0;
    bool greetingSeen = false;
    bool loggedIn = false;  // since the latest USER
    bool switchedToTls = false;
    std::array<std::optional<std::uint64_t>, 2> nextOffset;  // client, server
};

// The reply as the record keeps it: every line up to kMaxReplyLinesKept,
// written over `reply`'s strings, whose storage is kept.
void SessionTracker::FillReplyRecord(ReplyRecord& reply, const MessageRecord& message,
                                     const ReplyView& view) {
    reply.code = view.code;
    reply.text.assign(view.text);
    reply.lineCount = view.lines;
    reply.meta = message.meta;
    std::size_t kept = 0;
    std::string_view rest = message.bytes;
    while (!rest.empty() && kept < kMaxReplyLinesKept) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = StripLineEnd(rest.substr(0, end));
        if (kept < reply.lines.size()) {
            reply.lines[kept].assign(line);
        } else {
            reply.lines.emplace_back(line);
        }
        ++kept;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    reply.lines.resize(kept);
}

ReplyRecord SessionTracker::SpareReply() {
    if (spareReplies_.empty()) return ReplyRecord{};
    ReplyRecord reply = std::move(spareReplies_.back());
    spareReplies_.pop_back();
    return reply;
}

// The bytes of both endpoints mixed 64 bits at a time (the v6 flag and the
// address bytes, then the ports).
std::size_t SessionTracker::KeyHash::operator()(const Key& key) const {
    std::uint64_t h = 0x9E3779B97F4A7C15u;
    const auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9u;
    };
    for (const Endpoint* e : {&key.first, &key.second}) {
        std::uint64_t low = 0, high = 0;
        std::memcpy(&low, e->address.bytes.data(), 8);
        std::memcpy(&high, e->address.bytes.data() + 8, 8);
        mix(low);
        mix(high ^ (std::uint64_t{e->address.v6} << 63));
        mix(e->port);
    }
    return static_cast<std::size_t>(h ^ (h >> 31));
}

namespace {

// to = from, to's string storage kept in `storage` while it holds none.
void AssignKeeping(std::optional<std::string>& to, const std::optional<std::string>& from,
                   std::string& storage) {
    if (from) {
        if (!to) to.emplace(std::move(storage));
        to->assign(*from);
    } else if (to) {
        storage = std::move(*to);
        to.reset();
    }
}

}  // namespace

// No path in the record; its string's storage kept for the next one.
void SessionTracker::ResetPath(Held& h) {
    if (!h.record.path) return;
    h.pathStorage = std::move(*h.record.path);
    h.record.path.reset();
}

SessionTracker::SessionTracker(ISessionRecordSink& sink, SessionTrackerOptions options)
    : sink_(sink), options_(options) {}
SessionTracker::~SessionTracker() = default;

// A record from the spare ones when there is one: its strings and vectors
// keep their storage, which a record per command would otherwise allocate anew.
std::unique_ptr<SessionTracker::Held> SessionTracker::NewHeld() {
    if (spare_.empty()) return std::make_unique<Held>();
    std::unique_ptr<Held> h = std::move(spare_.back());
    spare_.pop_back();
    CommandRecord& r = h->record;
    r.verb.clear();
    r.argument.clear();
    // user, password and cwd are assigned by every command (their storage kept).
    // path is assigned by every command; the replies' storage goes to the spare ones.
    r.url.clear();
    for (ReplyRecord& reply : r.replies) {
        if (spareReplies_.size() < kSpareReplies + 2 * sessions_.size()) {
            spareReplies_.push_back(std::move(reply));
        }
    }
    r.replies.clear();
    r.finalCode = 0;
    r.finalMeta = PacketMeta{};
    r.channel.reset();
    r.channelSetUp = false;
    r.transfer.reset();
    r.mimeType.reset();
    r.fileSize.reset();
    r.anomalies.clear();
    r.tlsFollows = false;
    h->waitsTransfer = false;
    h->answered = false;
    h->kind = Verb::kOther;
    h->endOffset.reset();
    return h;
}

SessionTracker::Session& SessionTracker::SessionFor(const MessageRecord& message,
                                                    const Endpoint& client,
                                                    const Endpoint& server) {
    const Key key{client, server};
    // Messages come in runs of one connection: the latest session first.
    if (latest_ != nullptr && latest_->record.client == client &&
        latest_->record.server == server &&
        (message.connection == 0 || latest_->record.connection == message.connection)) {
        return *latest_;
    }
    if (message.connection != 0) {
        // The stream stage's connection number finds it without comparing endpoints.
        if (auto c = byConnection_.find(message.connection); c != byConnection_.end()) {
            latest_ = c->second;
            return *c->second;
        }
    }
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
        if (message.connection != 0) byConnection_.emplace(message.connection, it->second.get());
    }
    latest_ = it->second.get();
    return *it->second;
}

void SessionTracker::OnControlMessage(const MessageRecord& message) {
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

void SessionTracker::NoteLostBytes(Session& s, const MessageRecord& message,
                                   CommandRecord* record) {
    std::optional<std::uint64_t>& next = s.nextOffset[message.fromServer ? 1 : 0];
    bool lost = message.end == MessageEnd::kBeforeGap;
    if (next && message.offset > *next) {
        s.record.missingBytes += message.offset - *next;
        s.record.controlMissingBytes += message.offset - *next;
        lost = true;
    }
    next = message.offset + message.bytes.size();
    if (lost && record != nullptr) {
        AddAnomaly(*record, s.record.anomalies, Anomaly::kBytesLost);
    } else if (lost) {
        ++s.record.anomalies[static_cast<std::size_t>(Anomaly::kBytesLost)];
    }
}

// RETR docs/a.txt\r\n
void SessionTracker::OnCommand(Session& s, const MessageRecord& message) {
    const std::string_view line = StripLineEnd(message.bytes.substr(0, message.bytes.find('\n')));
    const std::size_t blank = line.find(' ');
    std::unique_ptr<Held> h = NewHeld();
    CommandRecord& r = h->record;
    r.connection = s.record.connection;
    r.sequence = ++s.sequence;
    r.client = s.record.client;
    r.server = s.record.server;
    r.meta = message.meta;
    for (char c : line.substr(0, blank)) r.verb.push_back(OvaAsciiUpper(c));
    if (blank != std::string_view::npos) r.argument = line.substr(blank + 1);
    const VerbFacts& facts = FactsOf(r.verb);
    h->kind = facts.kind;
    ++s.record.commands;
    h->endOffset = message.offset + message.bytes.size();

    if (h->kind == Verb::kUser) {
        s.user = r.argument;
        s.loggedIn = false;
        if (s.record.users.size() < kMaxUsersKept &&
            std::find(s.record.users.begin(), s.record.users.end(), r.argument) ==
                s.record.users.end()) {
            s.record.users.push_back(r.argument);
        }
    } else if (h->kind == Verb::kPass) {
        s.password = r.argument;
    }
    if (options_.details) {
        AssignKeeping(r.user, s.user, h->userStorage);
        AssignKeeping(r.password, s.password, h->passwordStorage);
        AssignKeeping(r.cwd, s.cwd, h->cwdStorage);
    } else {
        AssignKeeping(r.user, std::nullopt, h->userStorage);
        AssignKeeping(r.password, std::nullopt, h->passwordStorage);
        AssignKeeping(r.cwd, std::nullopt, h->cwdStorage);
    }
    const std::uint8_t flags = facts.flags;
    if (options_.details &&
        ((flags & kPath) != 0 ||
         ((flags & kListing) != 0 && !r.argument.empty() && r.argument.front() != '-'))) {
        if (!r.path) r.path.emplace(std::move(h->pathStorage));
        if (!FullPathInto(*r.path, s.cwd, r.argument)) ResetPath(*h);
    } else {
        ResetPath(*h);
    }
    if (options_.urls && (flags & kUrl) != 0) {
        std::string path = ZeekCompressPath(ZeekBuildPath(s.zeekCwd, r.argument));
        if (path.empty() || path.front() != '/') path.insert(0, "/");
        r.url = "ftp://" + UriHost(s.record.server.address) + path;
    }

    // PORT 10,0,0,1,4,1 / EPRT |1|10.0.0.1|1025|: the client will accept.
    std::optional<Endpoint> active;
    if (h->kind == Verb::kPort) {
        active = DecoderEndpoint(message);
        if (!active) active = ParsePortArgument(r.argument);
    } else if (h->kind == Verb::kEprt) {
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
    if ((flags & kTransfer) != 0) {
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

SessionTracker::Held& SessionTracker::Unsolicited(Session& s, const MessageRecord& message,
                                                  bool greeting) {
    std::unique_ptr<Held> h = NewHeld();
    CommandRecord& r = h->record;
    r.connection = s.record.connection;
    r.sequence = greeting ? 0 : ++s.sequence;
    r.client = s.record.client;
    r.server = s.record.server;
    r.meta = message.meta;
    r.verb = greeting ? "<init>" : "<missing>";
    ResetPath(*h);
    AssignKeeping(r.user, s.user, h->userStorage);
    AssignKeeping(r.password, s.password, h->passwordStorage);
    AssignKeeping(r.cwd, s.cwd, h->cwdStorage);
    h->answered = true;
    if (greeting) {
        // It answers before any command, even those sent before it.
        s.held.insert(s.held.begin(), std::move(h));
        return *s.held.front();
    }
    AddAnomaly(r, s.record.anomalies, Anomaly::kReplyWithoutCommand);
    s.held.push_back(std::move(h));
    return *s.held.back();
}

// 230-Welcome\r\n 230 Logged in.\r\n
void SessionTracker::OnReply(Session& s, const MessageRecord& message) {
    ReplyView reply;
    std::string_view rest = message.bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = StripLineEnd(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (reply.lines == 0) reply.first = line;
        reply.last = line;
        ++reply.lines;
    }
    reply.code = ReplyCode(reply.first);
    // A multi-line reply's text is that of its last line, which carries the code again.
    reply.text = reply.code != 0 && ReplyCode(reply.last) == reply.code
                     ? TextAfterCode(reply.last)
                     : TextAfterCode(reply.first);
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
    if (options_.details) {
        if (r.replies.size() < kMaxRepliesKept) {
            r.replies.push_back(SpareReply());
            FillReplyRecord(r.replies.back(), message, reply);
        } else if (reply.code >= 200) {
            FillReplyRecord(r.replies.back(), message, reply);
        }
    }
    if (reply.code == 0) {
        // "99 PASV invalid": the server's answer all the same, only without a
        // valid code; the next reply belongs to the next command.
        AddAnomaly(r, s.record.anomalies, Anomaly::kReplyWithoutCode);
        h.answered = true;
        s.pending.erase(s.pending.begin());
        return;
    }
    if (reply.code < 200 && target != nullptr) {
        if (h.kind == Verb::kRetr && reply.code == 150) r.fileSize = SizeOf150(reply.text);
        return;
    }
    r.finalCode = reply.code;
    r.finalMeta = message.meta;
    h.answered = true;
    if (target != nullptr) {
        s.pending.erase(s.pending.begin());
        ApplyFinalReply(s, h, reply, message);
    }
}

void SessionTracker::ApplyFinalReply(Session& s, Held& h, const ReplyView& reply,
                                     const MessageRecord& message) {
    CommandRecord& r = h.record;
    const int code = reply.code;
    const std::string_view text = reply.text;
    if (h.kind == Verb::kSize && code == 213) r.fileSize = SizeOf213(text);

    // 227 Entering Passive Mode (10,0,0,2,19,137) / 229 ... (|||6446|): the server will accept.
    std::optional<Endpoint> passive;
    if ((h.kind == Verb::kPasv || h.kind == Verb::kEpsv) && code == 227) {
        passive = DecoderEndpoint(message);
        if (!passive) passive = ParsePassiveReply(reply.first);
    } else if ((h.kind == Verb::kPasv || h.kind == Verb::kEpsv) && code == 229) {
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

    if (!options_.details && !options_.urls) {
        // Only the records of commands show working directories.
    } else if (h.kind == Verb::kCwd && code == 250) {
        std::optional<std::string> quoted = QuotedDirectory(text);
        s.cwd = quoted && quoted->starts_with("/") ? NormalisePath(*quoted)
                                                   : FullPath(s.cwd, r.argument);
        if (options_.urls) s.zeekCwd = ZeekCompressPath(ZeekBuildPath(s.zeekCwd, r.argument));
    } else if (h.kind == Verb::kCdup && (code == 200 || code == 250)) {
        if (s.cwd) s.cwd = NormalisePath(*s.cwd + "/..");
        if (options_.urls) s.zeekCwd = ZeekCompressPath(s.zeekCwd + "/..");
    } else if (h.kind == Verb::kPwd && code == 257) {
        std::optional<std::string> quoted = QuotedDirectory(text);
        if (quoted && quoted->starts_with("/")) s.cwd = NormalisePath(*quoted);
        if (options_.urls) s.zeekCwd = ZeekExtractPath(text);
    }

    if (h.kind == Verb::kUser || h.kind == Verb::kPass || h.kind == Verb::kAcct) {
        if (code == 230 || (h.kind != Verb::kUser && code == 202)) {
            // One login, however many of USER, PASS and ACCT were answered 230.
            if (!s.loggedIn) ++s.record.loginSuccesses;
            s.loggedIn = true;
            s.record.loggedInAs = s.user;
        } else if (code == 530 || (h.kind == Verb::kPass && code >= 400)) {
            ++s.record.loginFailures;
            // A guesser opens a connection per try as often as it retries in
            // one: the client host's failures over the capture count too.
            if (failuresByClient_.size() >= kMaxFailingClients) failuresByClient_.clear();
            const std::uint64_t byHost = ++failuresByClient_[s.record.client.address];
            if (s.record.loginFailures >= kFailedLoginThreshold ||
                byHost >= kFailedLoginThreshold) {
                AddAnomaly(r, s.record.anomalies, Anomaly::kRepeatedFailedLogins);
            }
        }
    }
    if (h.kind == Verb::kAuth && code == 234) {
        std::string mechanism;
        for (char c : r.argument) {
            if (c != ' ') mechanism.push_back(OvaAsciiUpper(c));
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
        if (spare_.size() < kSpareHeld + sessions_.size()) {
            spare_.push_back(std::move(s.held.front()));
        }
        s.held.erase(s.held.begin());
    }
}

void SessionTracker::Close(SessionMap::iterator it) {
    Session& s = *it->second;
    Flush(s, true);
    ++sessionsReported_;
    sink_.OnSession(s.record);
    if (latest_ == &s) latest_ = nullptr;
    byConnection_.erase(s.record.connection);
    sessions_.erase(it);
}

void SessionTracker::OnControlClosed(const Endpoint& client, const Endpoint& server,
                                     std::uint64_t encryptedBytes,
                                     std::optional<PacketMeta> lastEncrypted,
                                     std::uint64_t missingBytes) {
    auto it = sessions_.find(Key{client, server});
    if (it == sessions_.end()) return;
    SessionRecord& record = it->second->record;
    record.encryptedBytes += encryptedBytes;
    if (lastEncrypted) record.last = *lastEncrypted;
    // The stream stage's count of the holes is the whole of them; the gaps
    // seen between messages are a part of it.
    if (missingBytes > record.controlMissingBytes) {
        record.missingBytes += missingBytes - record.controlMissingBytes;
        record.controlMissingBytes = missingBytes;
    }
    if (record.controlMissingBytes != 0 &&
        record.anomalies[static_cast<std::size_t>(Anomaly::kBytesLost)] == 0) {
        ++record.anomalies[static_cast<std::size_t>(Anomaly::kBytesLost)];
    }
    Close(it);
}

void SessionTracker::Finish() {
    std::vector<SessionMap::iterator> open;
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) open.push_back(it);
    std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) {
        return a->second->record.connection < b->second->record.connection;
    });
    for (auto it : open) Close(it);
    types_.clear();
}

}  // namespace ovahost

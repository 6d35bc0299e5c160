#include "transfers/TransferTracker.h"

#include <algorithm>

#include "OvaFtpModuleFacts.h"
#include "output/ControlLine.h"
#include "transfers/TransferCommands.h"

namespace ovahost {
namespace {

constexpr std::string_view kMobileAddr = kAttrMobileAddr;
constexpr std::string_view kMobilePort = kAttrMobilePort;
constexpr std::string_view kServerAddr = kAttrServerAddr;
constexpr std::string_view kServerPort = kAttrServerPort;
constexpr std::string_view kSessionId = kAttrNewTaskSessionId;
constexpr std::string_view kFileName = kAttrFtpFileName;
constexpr std::string_view kContentLength = kAttrFtpContentLength;

// The command words the tracker acts on, as keys (WordKey).
constexpr std::uint64_t kAuth = WordKey("AUTH");
constexpr std::uint64_t kProt = WordKey("PROT");
constexpr std::uint64_t kPort = WordKey("PORT");
constexpr std::uint64_t kEprt = WordKey("EPRT");
constexpr std::uint64_t kPasv = WordKey("PASV");
constexpr std::uint64_t kEpsv = WordKey("EPSV");
constexpr std::uint64_t kRein = WordKey("REIN");

// How a pending command's fit with a reply is weighed (the weights of Zeek's
// FTP analyser): the code first, then the word, then the argument in the text.
constexpr int kScoreCodeFits = 100;
constexpr int kScoreWordInText = 20;
constexpr int kScoreArgumentInText = 10;

IpAddress V4(std::uint32_t value) {
    IpAddress a;
    a.bytes[0] = static_cast<std::uint8_t>(value >> 24);
    a.bytes[1] = static_cast<std::uint8_t>(value >> 16);
    a.bytes[2] = static_cast<std::uint8_t>(value >> 8);
    a.bytes[3] = static_cast<std::uint8_t>(value);
    return a;
}

// The decoder's endpoint of a PORT (mobile) or 227 (server), when it wrote both numbers.
std::optional<Endpoint> DecodedEndpoint(const ControlFacts& facts, std::string_view addrName,
                                        std::string_view portName) {
    const DecoderValue* addr = facts.Find(addrName);
    const DecoderValue* port = facts.Find(portName);
    if (addr == nullptr || port == nullptr || addr->isText || port->isText) return std::nullopt;
    return Endpoint{V4(static_cast<std::uint32_t>(addr->number)),
                    static_cast<std::uint16_t>(port->number)};
}

}  // namespace

bool TransferRecord::FromServer() const {
    const TransferCommand* transfer = FindTransferCommand(command);
    return transfer == nullptr || transfer->fromServer;
}

struct TransferTracker::DataConnection {
    struct Direction {
        std::uint64_t seen = 0;    // new bytes, each once
        std::uint64_t extent = 0;  // one past the furthest byte known, lost ones included
        bool hasFirst = false;
        PacketMeta first;
        PacketMeta last;
    };

    Key dialogue;
    Endpoint client;
    Endpoint server;
    TransferMatch match = TransferMatch::kNone;
    Transfer* transfer = nullptr;
    Direction directions[2];  // from the server, to it
    bool anyBytes = false;
    bool trial = false;     // matched as the next connection; its first bytes decide
    bool released = false;  // not a data connection of ours after all
    bool closed = false;

    Direction& Of(bool fromServer) { return directions[fromServer ? 0 : 1]; }
};

struct TransferTracker::Transfer {
    TransferRecord record;
    bool fromServer = true;
    std::shared_ptr<DataConnection> data;
    std::unique_ptr<ITransferByteSink> sink;
    bool sinkAsked = false;
    bool preliminary = false;  // its 1xx came
    bool gotFinal = false;     // no reply is awaited any more
};

struct TransferTracker::Pending {
    std::string command;
    std::uint64_t word = 0;                  // WordKey(command)
    ReplyRule rule;                          // ReplyRuleOf(command)
    std::string argument;                    // its first kMaxArgumentKept bytes
    std::optional<std::uint64_t> end;        // one past its last byte in the client's stream
    std::optional<std::uint64_t> peerAcked;  // of the server's stream, when it was sent
    Transfer* transfer = nullptr;            // null: not a transfer command
    bool preliminary = false;

    // A transfer under way may end after later commands were answered.
    bool UnderWay() const {
        if (transfer == nullptr || (!preliminary && !transfer->data)) return false;
        return !transfer->data || !transfer->data->closed;
    }
};

struct TransferTracker::Dialogue : DataSetup {
    // Read by every look-up (DialogueFor): side by side.
    Key key;
    bool closed = false;
    // Both hold a few entries (at most kMaxOpenTransfers and
    // kMaxPendingCommands), mostly one or two: a vector takes one small block
    // for them, where a deque takes a 512-byte block and its map.
    std::vector<std::unique_ptr<Transfer>> transfers;  // not yet reported, in command order
    std::vector<Pending> pending;                      // commands without their final reply
    std::shared_ptr<DataConnection> waitingData;       // matched before its command came
    std::vector<std::shared_ptr<DataConnection>> trials;

    // The transfer a new data connection goes to: the one whose 1xx came,
    // else the oldest that waits.
    Transfer* WaitingTransfer() const {
        Transfer* oldest = nullptr;
        for (const auto& t : transfers) {
            if (t->data || t->gotFinal) continue;
            if (t->preliminary) return t.get();
            if (oldest == nullptr) oldest = t.get();
        }
        return oldest;
    }
};

// Follows one data connection for the tracker. The stream stage hands on each
// new byte range of a direction at its offset as it comes, and the ranges
// known lost.
class TransferTracker::DataHandler final : public IDataConnectionHandler {
public:
    DataHandler(TransferTracker& tracker, std::shared_ptr<DataConnection> conn)
        : tracker_(tracker), conn_(std::move(conn)) {}

    void OnDataBytes(const Endpoint& src, std::uint64_t offset, const std::uint8_t* data,
                     std::size_t length, const PacketMeta& meta) override {
        tracker_.OnDataRange(conn_, src == conn_->server, offset, data, length, meta);
    }
    void OnDataGap(const Endpoint& src, std::uint64_t offset, std::uint64_t length) override {
        tracker_.OnDataLost(*conn_, src == conn_->server, offset, length);
    }
    void OnDataClosed() override { tracker_.OnDataClosed(conn_); }

private:
    TransferTracker& tracker_;
    std::shared_ptr<DataConnection> conn_;
};

TransferTracker::TransferTracker(ITransferRecordSink& sink, SessionIdFunction sessionId)
    : sink_(sink), matcher_(sessionId) {}

TransferTracker::~TransferTracker() = default;

TransferTracker::Dialogue& TransferTracker::DialogueFor(const Endpoint& client,
                                                        const Endpoint& server,
                                                        const ControlFacts& facts) {
    // The connection's cookie names its dialogue: no slot of the table is
    // read. A dialogue is freed only once closed, after its connection's
    // OnControlClosed, and the cookie ends with that connection; its key is
    // checked all the same, since a connection whose sides are not known yet
    // sends both directions as commands (two dialogues).
    ConnectionCookie* cookie = facts.connection != 0 ? facts.cookie : nullptr;
    if (cookie != nullptr && cookie->connection == facts.connection && cookie->value != nullptr) {
        auto* d = static_cast<Dialogue*>(cookie->value);
        if (!d->closed && d->key.first == client && d->key.second == server) return *d;
    }
    Dialogue& d = DialogueFor(client, server);
    if (cookie != nullptr) {
        cookie->connection = facts.connection;
        cookie->value = &d;
    }
    return d;
}

TransferTracker::Dialogue& TransferTracker::DialogueFor(const Endpoint& client,
                                                        const Endpoint& server) {
    // The messages of one dialogue most often come one after another.
    if (lastDialogue_ != nullptr && !lastDialogue_->closed && lastDialogue_->key.first == client &&
        lastDialogue_->key.second == server) {
        return *lastDialogue_;
    }
    const Key key{client, server};
    Dialogue* found = dialogues_.Find(key);
    if (found == nullptr || found->closed) {
        if (found != nullptr) {
            // The endpoints are reused by a new control connection.
            for (auto& t : found->transfers) Report(*t);
            found->transfers.clear();
            matcher_.Forget(*found);
            EraseIfDone(key);
            RemoveDialogue(key);  // when EraseIfDone kept it
        }
        auto d = std::make_unique<Dialogue>();
        d->key = key;
        d->controlClient = client;
        d->controlServer = server;
        found = &dialogues_.Insert(std::move(d));
    }
    lastDialogue_ = found;
    return *found;
}

void TransferTracker::RemoveDialogue(const Key& key) {
    if (lastDialogue_ != nullptr && lastDialogue_->key == key) lastDialogue_ = nullptr;
    dialogues_.Remove(key);
}

void TransferTracker::OnControlMessage(const MessageRecord& message, ControlFacts facts) {
    facts.src = message.src;
    facts.dst = message.dst;
    facts.fromServer = message.fromServer;
    facts.meta = message.meta;
    facts.text = message.bytes;
    if (message.connection != 0) facts.offset = message.offset;
    facts.peerAcked = message.peerAcked;
    facts.connection = message.connection;
    facts.cookie = message.cookie;
    OnControl(facts);
}

void TransferTracker::OnControl(const ControlFacts& facts) {
    if (facts.fromServer) {
        OnReply(DialogueFor(facts.dst, facts.src, facts), facts);
    } else {
        OnCommand(DialogueFor(facts.src, facts.dst, facts), facts);
    }
}

void TransferTracker::OnCommand(Dialogue& d, const ControlFacts& facts) {
    const std::string& command = facts.command;
    const std::uint64_t word = WordKey(command);
    // AUTH TLS, or PROT P over an implicit TLS session: data connections may be TLS.
    if (word == kAuth || (word == kProt && !facts.argument.starts_with("C"))) d.tls = true;
    if (word == kPort || word == kEprt || word == kPasv || word == kEpsv) {
        OnSetupCommand(d, facts, word);
    }

    Transfer* created = nullptr;
    if (const TransferCommand* kind = FindTransferCommandByKey(word)) {
        if (d.transfers.size() >= kMaxOpenTransfers) {
            Transfer* oldest = d.transfers.front().get();
            for (Pending& p : d.pending) {
                if (p.transfer == oldest) p.transfer = nullptr;
            }
            Report(*oldest);
            d.transfers.erase(d.transfers.begin());
        }
        auto t = std::make_unique<Transfer>();
        t->fromServer = kind->fromServer;
        TransferRecord& r = t->record;
        r.number = ++transfers_;
        if (numberHook_) numberHook_(r.number);
        r.controlClient = d.key.first;
        r.controlServer = d.key.second;
        r.command = command;
        r.fileName = facts.argument;
        if (r.fileName.empty()) {
            if (const DecoderValue* name = facts.Find(kFileName); name != nullptr && name->isText) {
                r.fileName = name->text;
            }
        }
        r.commandMeta = facts.meta;
        r.mode = d.mode;
        created = t.get();
        d.transfers.push_back(std::move(t));
        if (d.waitingData) {
            Bind(*created, d.waitingData);
            d.waitingData.reset();
        } else if (!matcher_.Waits(d) && d.trials.empty()) {
            // No setup that names a port (a capture that starts mid-dialogue).
            d.order = ++order_;
            matcher_.WaitForAnyConnection(d);
        }
    }

    Pending p;
    p.command = command;
    p.word = word;
    p.rule = ReplyRuleOf(command);
    p.argument = facts.argument.substr(0, kMaxArgumentKept);
    if (facts.offset) p.end = *facts.offset + facts.text.size();
    p.peerAcked = facts.peerAcked;
    p.transfer = created;
    if (d.pending.size() >= kMaxPendingCommands) d.pending.erase(d.pending.begin());
    d.pending.push_back(std::move(p));
}

void TransferTracker::OnSetupCommand(Dialogue& d, const ControlFacts& facts, std::uint64_t word) {
    const bool active = word == kPort || word == kEprt;
    d.mode = active ? TransferMode::kActive : TransferMode::kPassive;
    d.order = ++order_;
    d.waitingData.reset();
    d.sessionId.reset();
    ReleaseTrials(d);
    std::optional<Endpoint> endpoint;
    if (word == kPort) {
        // PORT 192,168,0,10,4,1: the decoder wrote the mobile endpoint and the
        // session identifier of the coming connection from port 20.
        endpoint = DecodedEndpoint(facts, kMobileAddr, kMobilePort);
        if (const DecoderValue* id = facts.Find(kSessionId);
            endpoint && id != nullptr && !id->isText) {
            d.sessionId = id->number;
        }
    } else if (word == kEprt) {
        endpoint = ExtendedPortEndpoint(facts.argument);
    }
    // A passive setup learns its port from the reply; until then (and if the
    // reply is lost) the next connection between the two hosts is taken.
    if (endpoint) {
        matcher_.Announce(d, *endpoint);
    } else {
        matcher_.WaitForAnyConnection(d);
    }
}

void TransferTracker::OnSetupReply(Dialogue& d, const ControlFacts& facts) {
    std::optional<Endpoint> endpoint;
    if (facts.replyCode == 227) {
        // 227 Entering Passive Mode (192,168,0,1,19,137): the decoder wrote the
        // server's endpoint.
        endpoint = DecodedEndpoint(facts, kServerAddr, kServerPort);
    } else if (facts.replyCode == 229) {
        // The data connection goes to the control connection's server address.
        if (auto port = ExtendedPassivePort(facts.text))
            endpoint = Endpoint{d.key.second.address, *port};
    }
    if (!endpoint) return;
    if (d.mode != TransferMode::kPassive) {
        d.mode = TransferMode::kPassive;
        d.order = ++order_;
    }
    ReleaseTrials(d);
    matcher_.Announce(d, *endpoint);
}

void TransferTracker::OnReply(Dialogue& d, const ControlFacts& facts) {
    const int code = facts.replyCode;
    if (code == 0) return;
    if (code == 227 || code == 229) OnSetupReply(d, facts);
    // The greeting (120, then 220) answers no command, even when the client
    // sent some before it; only a REIN draws a 220 later.
    if (code == 220 || code == 120) {
        const bool rein = std::any_of(d.pending.begin(), d.pending.end(),
                                      [](const Pending& p) { return p.word == kRein; });
        if (!rein) return;
    }
    if (const std::optional<std::size_t> index = Answered(d, facts)) Answer(d, *index, facts);
}

std::optional<std::size_t> TransferTracker::Answered(const Dialogue& d,
                                                     const ControlFacts& facts) const {
    // The code's fit outweighs the words in the text (kScoreCodeFits against
    // at most kScoreWordInText + kScoreArgumentInText): the text is searched
    // only among the candidates of the best fit, and not at all when one
    // candidate alone has it (most often the only command waiting).
    static_assert(kScoreWordInText + kScoreArgumentInText < kScoreCodeFits);
    const auto candidate = [&](const Pending& p) {
        // The server had not read the whole command when it sent this reply.
        if (facts.peerAcked && p.end && *p.end > *facts.peerAcked) return false;
        // The client had this reply when it sent the command.
        if (p.peerAcked && facts.offset && *facts.offset < *p.peerAcked) return false;
        return true;
    };
    std::optional<std::size_t> first;  // the first candidate of the best fit
    bool bestFits = false;
    std::size_t ofBestFit = 0;
    for (std::size_t i = 0; i < d.pending.size(); ++i) {
        const Pending& p = d.pending[i];
        if (!candidate(p)) continue;
        const bool fits = ReplyFits(p.rule, facts.replyCode, p.preliminary);
        if (!first || (fits && !bestFits)) {
            first = i;
            bestFits = fits;
            ofBestFit = 1;
        } else if (fits == bestFits) {
            ++ofBestFit;
        }
    }
    if (ofBestFit <= 1) return first;
    const std::string_view text = facts.text.substr(std::min<std::size_t>(3, facts.text.size()));
    std::optional<std::size_t> best;
    int bestScore = -1;
    for (std::size_t i = *first; i < d.pending.size(); ++i) {
        const Pending& p = d.pending[i];
        if (!candidate(p) || ReplyFits(p.rule, facts.replyCode, p.preliminary) != bestFits) {
            continue;
        }
        int score = 0;
        if (!p.command.empty() && text.find(p.command) != std::string_view::npos) {
            score += kScoreWordInText;
        }
        if (!p.argument.empty() && text.find(p.argument) != std::string_view::npos) {
            score += kScoreArgumentInText;
        }
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

void TransferTracker::Answer(Dialogue& d, std::size_t index, const ControlFacts& facts) {
    const int code = facts.replyCode;
    // Those before the one answered get no reply any more, but transfers under way.
    std::size_t at = 0;
    for (std::size_t i = 0; i < index; ++i) {
        Pending& q = d.pending[at];
        if (q.UnderWay()) {
            ++at;
            continue;
        }
        if (q.transfer != nullptr) q.transfer->gotFinal = true;
        d.pending.erase(d.pending.begin() + static_cast<std::ptrdiff_t>(at));
    }
    Pending& p = d.pending[at];
    Transfer* t = p.transfer;
    if (code < 200) {
        p.preliminary = true;
        if (t != nullptr) {
            t->preliminary = true;
            if (!t->record.announced) {
                if (const std::optional<ByteCount> count = AnnouncedByteCount(facts.text)) {
                    t->record.announced = count->value;
                    t->record.announcedSaturated = count->saturated;
                } else {
                    const DecoderValue* length = facts.Find(kContentLength);
                    if (length != nullptr && !length->isText && length->number > 0) {
                        t->record.announced = static_cast<std::uint64_t>(length->number);
                    }
                }
            }
        }
    } else {
        d.pending.erase(d.pending.begin() + static_cast<std::ptrdiff_t>(at));
        if (t != nullptr) {
            t->gotFinal = true;
            t->record.finalReply = code;
            t->record.completed = code == 226;
            t->record.hasFinalReply = true;
            t->record.finalReplyMeta = facts.meta;
            if (code >= 400 && !t->preliminary) Refused(d, *t);
        }
    }
    TryReport(d);
}

void TransferTracker::Refused(Dialogue& d, Transfer& t) {
    // A connection that carried bytes was this transfer's (its 1xx was lost).
    if (!t.data || t.data->anyBytes) return;
    std::shared_ptr<DataConnection> conn = std::move(t.data);
    conn->transfer = nullptr;
    TransferRecord& r = t.record;
    r.hasData = false;
    r.dataClient = {};
    r.dataServer = {};
    r.match = TransferMatch::kNone;
    if (!conn->closed) Give(d, conn);
}

std::unique_ptr<IDataConnectionHandler> TransferTracker::OnDataConnection(const TcpSegment& first) {
    // Offered every segment of every connection not followed: nothing is
    // allocated until one matches.
    const std::optional<DataMatch> match = matcher_.Find(first);
    if (!match) return nullptr;
    Dialogue& d = static_cast<Dialogue&>(*match->setup);
    const bool trial = match->how == TransferMatch::kNextConnection && !d.tls;
    if (trial && d.trials.size() >= kMaxTrialConnections) return nullptr;
    auto conn = std::make_shared<DataConnection>();
    conn->dialogue = d.key;
    conn->client = match->client;
    conn->server = match->server;
    conn->match = match->how;
    ++dataConnections_;
    if (trial) {
        conn->trial = true;
        d.trials.push_back(conn);
    } else {
        Accept(d, conn);
    }
    return std::make_unique<DataHandler>(*this, conn);
}

void TransferTracker::Accept(Dialogue& d, const std::shared_ptr<DataConnection>& conn) {
    conn->trial = false;
    std::erase(d.trials, conn);
    ReleaseTrials(d);
    Give(d, conn);
    // Transfers sent at once over one passive port: the next connection to it
    // is the next one's.
    if (d.WaitingTransfer() == nullptr) matcher_.Forget(d);
}

void TransferTracker::ReleaseTrials(Dialogue& d) {
    for (const auto& trial : d.trials) Release(*trial);
    d.trials.clear();
}

void TransferTracker::Give(Dialogue& d, const std::shared_ptr<DataConnection>& conn) {
    if (Transfer* t = d.WaitingTransfer()) {
        Bind(*t, conn);
    } else {
        d.waitingData = conn;
    }
}

void TransferTracker::Bind(Transfer& t, const std::shared_ptr<DataConnection>& conn) {
    t.data = conn;
    conn->transfer = &t;
    TransferRecord& r = t.record;
    r.hasData = true;
    r.dataClient = conn->client;
    r.dataServer = conn->server;
    r.match = conn->match;
}

void TransferTracker::Release(DataConnection& conn) {
    conn.trial = false;
    conn.released = true;
}

TransferTracker::Dialogue* TransferTracker::DialogueOf(const DataConnection& conn) {
    return dialogues_.Find(conn.dialogue);
}

ITransferByteSink* TransferTracker::SinkOf(Transfer& t) {
    if (!t.sinkAsked) {
        t.sinkAsked = true;
        if (factory_) t.sink = factory_(t.record);
    }
    return t.sink.get();
}

void TransferTracker::OnDataRange(const std::shared_ptr<DataConnection>& conn, bool fromServer,
                                  std::uint64_t offset, const std::uint8_t* data,
                                  std::size_t length, const PacketMeta& meta) {
    if (conn->released || length == 0) return;
    if (conn->trial) {
        Dialogue* d = DialogueOf(*conn);
        if (d == nullptr || (offset == 0 && ShowsOtherProtocol(data, length))) {
            if (d != nullptr) std::erase(d->trials, conn);
            Release(*conn);
            return;
        }
        Accept(*d, conn);
    }
    DataConnection::Direction& direction = conn->Of(fromServer);
    direction.seen += length;
    direction.extent = std::max(direction.extent, offset + length);
    if (!direction.hasFirst) {
        direction.hasFirst = true;
        direction.first = meta;
    }
    direction.last = meta;
    conn->anyBytes = true;
    Transfer* t = conn->transfer;
    if (t == nullptr || t->fromServer != fromServer) return;
    if (ITransferByteSink* sink = SinkOf(*t)) sink->OnBytes(offset, data, length);
}

void TransferTracker::OnDataLost(DataConnection& conn, bool fromServer, std::uint64_t offset,
                                 std::uint64_t length) {
    if (conn.released || length == 0) return;
    DataConnection::Direction& direction = conn.Of(fromServer);
    direction.extent = std::max(direction.extent, offset + length);
    Transfer* t = conn.transfer;
    if (t == nullptr || t->fromServer != fromServer) return;
    if (ITransferByteSink* sink = SinkOf(*t)) sink->OnMissing(offset, length);
}

void TransferTracker::OnDataClosed(const std::shared_ptr<DataConnection>& conn) {
    conn->closed = true;
    if (dataConnections_ > 0) --dataConnections_;
    Dialogue* d = DialogueOf(*conn);
    if (conn->released || d == nullptr) return;
    // A connection on trial that closes without a byte: an empty transfer.
    if (conn->trial) Accept(*d, conn);
    if (d->waitingData == conn && d->closed) d->waitingData.reset();
    const Key key = d->key;
    TryReport(*d);
    EraseIfDone(key);
}

void TransferTracker::TryReport(Dialogue& d) {
    while (!d.transfers.empty()) {
        Transfer& t = *d.transfers.front();
        const bool replied = t.gotFinal || d.closed;
        const bool dataDone = !t.data || t.data->closed;
        if (!replied || !dataDone) return;
        Report(t);
        for (Pending& p : d.pending) {
            if (p.transfer == &t) p.transfer = nullptr;
        }
        d.transfers.erase(d.transfers.begin());
    }
}

void TransferTracker::Report(Transfer& t) {
    TransferRecord& r = t.record;
    if (t.data) {
        const DataConnection::Direction& direction = t.data->Of(t.fromServer);
        r.seen = direction.seen;
        r.missing = direction.extent > direction.seen ? direction.extent - direction.seen : 0;
        r.hasFirstData = direction.hasFirst;
        r.firstDataMeta = direction.first;
        r.lastDataMeta = direction.last;
        t.data->transfer = nullptr;
        // A transfer without bytes still has its (empty) file.
        SinkOf(t);
    }
    if (t.sink) {
        t.sink->OnEnd(r);
        t.sink.reset();
    }
    ++reported_;
    sink_.OnTransfer(r);
}

void TransferTracker::EraseIfDone(Key key) {
    Dialogue* found = dialogues_.Find(key);
    if (found == nullptr) return;
    Dialogue& d = *found;
    if (!d.closed || !d.transfers.empty()) return;
    matcher_.Forget(d);
    ReleaseTrials(d);
    RemoveDialogue(key);
}

void TransferTracker::OnControlClosed(const Endpoint& client, const Endpoint& server) {
    const Key key{client, server};
    Dialogue* d = dialogues_.Find(key);
    if (d == nullptr) return;
    d->closed = true;
    d->waitingData.reset();
    TryReport(*d);
    EraseIfDone(key);
}

void TransferTracker::Finish() {
    // In the order of their keys (control client, then server).
    std::vector<Dialogue*> open;
    open.reserve(dialogues_.size());
    dialogues_.ForEach([&open](Dialogue& d) { open.push_back(&d); });
    std::sort(open.begin(), open.end(),
              [](const Dialogue* a, const Dialogue* b) { return a->key < b->key; });
    for (Dialogue* d : open) {
        if (finishOrderHook_) finishOrderHook_(d->key);
        for (auto& t : d->transfers) Report(*t);
        d->transfers.clear();
        matcher_.Forget(*d);
        ReleaseTrials(*d);
    }
    lastDialogue_ = nullptr;
    dialogues_.Clear();
}

}  // namespace ovahost

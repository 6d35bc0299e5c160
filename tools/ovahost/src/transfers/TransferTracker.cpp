#include "TransferTracker.h"

#include <algorithm>
#include <array>

#include "output/ControlLine.h"

namespace ovahost {
namespace {

constexpr std::string_view kMobileAddr = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_ADDR";
constexpr std::string_view kMobilePort = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_PORT";
constexpr std::string_view kServerAddr = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_ADDR";
constexpr std::string_view kServerPort = "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_PORT";
constexpr std::string_view kSessionId = "ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID";
constexpr std::string_view kFileName = "ATTR_ID_OVELA_Task_FTP_File_Name";
constexpr std::string_view kContentLength = "ATTR_ID_FTP_Indicated_Content_Length";

constexpr std::array<std::string_view, 7> kTransferCommands = {"RETR", "STOR", "APPE", "STOU",
                                                               "LIST", "NLST", "MLSD"};

bool IsTransferCommand(std::string_view command) {
    return std::find(kTransferCommands.begin(), kTransferCommands.end(), command) !=
           kTransferCommands.end();
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view StripLineEnd(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

IpAddress V4(std::uint32_t value) {
    IpAddress a;
    a.bytes[0] = static_cast<std::uint8_t>(value >> 24);
    a.bytes[1] = static_cast<std::uint8_t>(value >> 16);
    a.bytes[2] = static_cast<std::uint8_t>(value >> 8);
    a.bytes[3] = static_cast<std::uint8_t>(value);
    return a;
}

}  // namespace

const DecoderValue* ControlFacts::Find(std::string_view name) const {
    for (const auto& [key, value] : attributes) {
        if (key == name) return &value;
    }
    return nullptr;
}

// RETR my file.txt\r\n      -> command "RETR", argument "my file.txt"
// 226 Transfer complete.\r\n -> reply code 226
ControlFacts ControlFacts::FromText(std::string_view bytes, bool fromServer) {
    ControlFacts facts;
    facts.ReadText(bytes, fromServer);
    return facts;
}

void ControlFacts::ReadText(std::string_view bytes, bool fromServer) {
    command.clear();
    argument = {};
    replyCode = 0;
    attributes.clear();
    const std::string_view line = StripLineEnd(bytes.substr(0, bytes.find('\n')));
    if (fromServer) {
        if (line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
            line[0] >= '1' && line[0] <= '5' && (line.size() == 3 || !IsDigit(line[3]))) {
            replyCode = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        }
        return;
    }
    const std::size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    for (char c : word) command.push_back(Upper(c));
    if (blank != std::string_view::npos) argument = line.substr(blank + 1);
}

bool TransferRecord::FromServer() const {
    return command != "STOR" && command != "APPE" && command != "STOU";
}

struct TransferTracker::DataConnection {
    Key dialogue;
    Endpoint client;
    Endpoint server;
    TransferMatch match = TransferMatch::kNone;
    Transfer* transfer = nullptr;
    std::uint64_t toClient = 0;
    std::uint64_t toServer = 0;
    std::uint64_t missingToClient = 0;
    std::uint64_t missingToServer = 0;
    bool closed = false;
};

struct TransferTracker::Transfer {
    TransferRecord record;
    std::shared_ptr<DataConnection> data;
    std::unique_ptr<ITransferByteSink> sink;
    bool gotFinal = false;
};

struct TransferTracker::Dialogue {
    Key key;
    TransferMode mode = TransferMode::kUnknown;  // of the latest PORT, EPRT, PASV or EPSV
    bool waitsForConnection = false;             // that setup has not found its connection
    std::uint64_t setupOrder = 0;
    std::optional<Endpoint> expected;
    std::optional<std::int64_t> sessionId;
    std::deque<std::unique_ptr<Transfer>> transfers;  // not yet reported, in command order
    std::deque<Transfer*> pending;  // commands without final reply; null: not a transfer
    std::shared_ptr<DataConnection> waitingData;  // matched before its command came
    bool closed = false;

    Transfer* WaitingTransfer() const {
        for (const auto& t : transfers) {
            if (!t->data && !t->gotFinal) return t.get();
        }
        return nullptr;
    }
};

class TransferTracker::DataHandler final : public IDataConnectionHandler {
public:
    DataHandler(TransferTracker& tracker, std::shared_ptr<DataConnection> conn)
        : tracker_(tracker), conn_(std::move(conn)) {}

    void OnDataBytes(const Endpoint& src, const std::uint8_t* data, std::size_t length,
                     const PacketMeta&) override {
        tracker_.OnDataBytes(*conn_, src == conn_->server, data, length, false);
    }
    void OnDataGap(const Endpoint& src, std::uint64_t, std::uint64_t length) override {
        // A gap is reported as missing bytes in the transfer's own offsets.
        tracker_.OnDataBytes(*conn_, src == conn_->server, nullptr, length, true);
    }
    void OnDataClosed() override { tracker_.OnDataClosed(*conn_); }

private:
    TransferTracker& tracker_;
    std::shared_ptr<DataConnection> conn_;
};

TransferTracker::TransferTracker(ITransferRecordSink& sink, SessionIdFunction sessionId)
    : sink_(sink), sessionId_(sessionId) {}

TransferTracker::~TransferTracker() = default;

TransferTracker::Dialogue& TransferTracker::DialogueFor(const Endpoint& client,
                                                        const Endpoint& server) {
    const Key key{client, server};
    auto it = dialogues_.find(key);
    if (it == dialogues_.end() || it->second->closed) {
        if (it != dialogues_.end()) {
            // The endpoints are reused by a new control connection.
            for (auto& t : it->second->transfers) Report(*t);
            it->second->transfers.clear();
            EraseIfDone(key);
        }
        auto d = std::make_unique<Dialogue>();
        d->key = key;
        it = dialogues_.insert_or_assign(key, std::move(d)).first;
    }
    return *it->second;
}

void TransferTracker::OnControlMessage(const ControlMessage& message, const ControlFacts& facts) {
    if (message.fromServer) {
        OnReply(DialogueFor(message.dst, message.src), facts, message.bytes);
    } else {
        OnCommand(DialogueFor(message.src, message.dst), message, facts);
    }
}

void TransferTracker::SetExpectation(Dialogue& d, std::optional<Endpoint> endpoint) {
    if (d.expected) {
        auto it = expected_.find(*d.expected);
        if (it != expected_.end() && it->second == &d) expected_.erase(it);
    }
    d.expected = endpoint;
    if (endpoint) expected_[*endpoint] = &d;
}

void TransferTracker::OnCommand(Dialogue& d, const ControlMessage& message,
                                const ControlFacts& facts) {
    const std::string& command = facts.command;
    const bool transfer = IsTransferCommand(command);
    const bool active = command == "PORT" || command == "EPRT";
    const bool passive = command == "PASV" || command == "EPSV";

    if (active || passive) {
        d.mode = active ? TransferMode::kActive : TransferMode::kPassive;
        d.waitsForConnection = true;
        d.setupOrder = ++order_;
        d.waitingData.reset();
        d.sessionId.reset();
        std::optional<Endpoint> endpoint;
        // PORT 192,168,0,10,4,1: the decoder wrote the mobile endpoint and the
        // session identifier of the coming connection from port 20.
        const DecoderValue* addr = facts.Find(kMobileAddr);
        const DecoderValue* port = facts.Find(kMobilePort);
        if (command == "PORT" && addr != nullptr && port != nullptr && !addr->isText &&
            !port->isText) {
            endpoint = Endpoint{V4(static_cast<std::uint32_t>(addr->number)),
                                static_cast<std::uint16_t>(port->number)};
            if (const DecoderValue* id = facts.Find(kSessionId); id != nullptr && !id->isText) {
                d.sessionId = id->number;
            }
        }
        SetExpectation(d, endpoint);
    }

    Transfer* created = nullptr;
    if (transfer) {
        if (d.transfers.size() >= kMaxOpenTransfers) {
            Transfer* oldest = d.transfers.front().get();
            std::replace(d.pending.begin(), d.pending.end(), oldest, static_cast<Transfer*>(nullptr));
            Report(*oldest);
            d.transfers.pop_front();
        }
        auto t = std::make_unique<Transfer>();
        TransferRecord& r = t->record;
        r.number = ++transfers_;
        r.controlClient = d.key.first;
        r.controlServer = d.key.second;
        r.command = command;
        r.fileName = facts.argument;
        if (r.fileName.empty()) {
            if (const DecoderValue* name = facts.Find(kFileName); name != nullptr && name->isText) {
                r.fileName = name->text;
            }
        }
        r.commandMeta = message.meta;
        r.mode = d.mode;
        created = t.get();
        d.transfers.push_back(std::move(t));
        if (d.waitingData) {
            Bind(*created, d.waitingData);
            d.waitingData.reset();
        }
    }
    if (d.pending.size() >= kMaxPendingCommands) d.pending.pop_front();
    d.pending.push_back(created);
}

void TransferTracker::OnReply(Dialogue& d, const ControlFacts& facts, std::string_view text) {
    const int code = facts.replyCode;
    if (code == 0) return;
    if (code == 227) {
        // 227 Entering Passive Mode (192,168,0,1,19,137): the decoder wrote the
        // server's endpoint.
        const DecoderValue* addr = facts.Find(kServerAddr);
        const DecoderValue* port = facts.Find(kServerPort);
        if (addr != nullptr && port != nullptr && !addr->isText && !port->isText) {
            if (d.mode != TransferMode::kPassive) {
                d.mode = TransferMode::kPassive;
                d.waitsForConnection = true;
                d.setupOrder = ++order_;
            }
            SetExpectation(d, Endpoint{V4(static_cast<std::uint32_t>(addr->number)),
                                       static_cast<std::uint16_t>(port->number)});
        }
    }
    if (d.pending.empty()) return;  // the greeting, or a reply we cannot place
    Transfer* t = d.pending.front();
    if (code < 200) {
        if (t != nullptr && !t->record.announced) {
            if (const std::optional<ByteCount> count = AnnouncedByteCount(text)) {
                t->record.announced = count->value;
                t->record.announcedSaturated = count->saturated;
            } else {
                const DecoderValue* length = facts.Find(kContentLength);
                if (length != nullptr && !length->isText && length->number > 0) {
                    t->record.announced = static_cast<std::uint64_t>(length->number);
                }
            }
        }
        return;
    }
    d.pending.pop_front();
    if (t == nullptr) return;
    t->gotFinal = true;
    t->record.finalReply = code;
    t->record.completed = code == 226;
    TryReport(d);
}

std::unique_ptr<IDataConnectionHandler> TransferTracker::OnDataConnection(const TcpSegment& first) {
    // Offered every segment of every connection not followed: nothing is
    // allocated until one matches.
    Dialogue* d = nullptr;
    Endpoint client;
    Endpoint server;
    TransferMatch match = TransferMatch::kNone;
    for (const Endpoint* end : {&first.dst, &first.src}) {
        auto it = expected_.find(*end);
        if (it == expected_.end()) continue;
        d = it->second;
        const Endpoint& other = end == &first.dst ? first.src : first.dst;
        if (d->mode == TransferMode::kActive) {
            client = *end;
            server = other;
            const bool checked = other.port == kFtpDataPort && sessionId_ != nullptr &&
                                 d->sessionId &&
                                 sessionId_(end->address.V4(), end->port, other.address.V4(),
                                            kFtpDataPort) == *d->sessionId;
            match = checked ? TransferMatch::kPortSessionId : TransferMatch::kPortEndpoint;
        } else {
            client = other;
            server = *end;
            match = TransferMatch::kPassiveEndpoint;
        }
        break;
    }
    if (d == nullptr && (first.flags & kTcpSyn) != 0) {
        // The next new connection between the control connection's two hosts.
        for (auto& [key, candidate] : dialogues_) {
            if (candidate->closed || candidate->waitingData) continue;
            if (!candidate->waitsForConnection && candidate->WaitingTransfer() == nullptr) continue;
            const IpAddress& clientHost = key.first.address;
            const IpAddress& serverHost = key.second.address;
            const bool hosts =
                (first.src.address == clientHost && first.dst.address == serverHost) ||
                (first.src.address == serverHost && first.dst.address == clientHost);
            if (!hosts) continue;
            if (d == nullptr || candidate->setupOrder < d->setupOrder) d = candidate.get();
        }
        if (d == nullptr) return nullptr;
        bool srcIsServer;
        if (first.src.address != first.dst.address) {
            srcIsServer = first.src.address == d->key.second.address;
        } else if (d->mode == TransferMode::kActive) {
            srcIsServer = true;  // the server connects out
        } else if (d->mode == TransferMode::kPassive) {
            srcIsServer = false;
        } else {
            srcIsServer = first.src.port == kFtpDataPort;
        }
        client = srcIsServer ? first.dst : first.src;
        server = srcIsServer ? first.src : first.dst;
        match = TransferMatch::kNextConnection;
    }
    if (d == nullptr) return nullptr;

    auto conn = std::make_shared<DataConnection>();
    conn->dialogue = d->key;
    conn->client = client;
    conn->server = server;
    conn->match = match;
    SetExpectation(*d, std::nullopt);
    d->waitsForConnection = false;
    ++dataConnections_;
    if (Transfer* t = d->WaitingTransfer()) {
        Bind(*t, conn);
    } else {
        d->waitingData = conn;
    }
    return std::make_unique<DataHandler>(*this, conn);
}

void TransferTracker::Bind(Transfer& t, const std::shared_ptr<DataConnection>& conn) {
    t.data = conn;
    conn->transfer = &t;
    TransferRecord& r = t.record;
    r.hasData = true;
    r.dataClient = conn->client;
    r.dataServer = conn->server;
    r.match = conn->match;
    if (factory_) t.sink = factory_(r);
}

void TransferTracker::OnDataBytes(DataConnection& conn, bool fromServer, const std::uint8_t* data,
                                  std::size_t length, bool missing) {
    std::uint64_t& count = fromServer ? conn.toClient : conn.toServer;
    std::uint64_t& lost = fromServer ? conn.missingToClient : conn.missingToServer;
    const std::uint64_t offset = count + lost;
    (missing ? lost : count) += length;
    Transfer* t = conn.transfer;
    if (t == nullptr || !t->sink || t->record.FromServer() != fromServer) return;
    if (missing) {
        t->sink->OnMissing(offset, length);
    } else {
        t->sink->OnBytes(offset, data, length);
    }
}

void TransferTracker::OnDataClosed(DataConnection& conn) {
    conn.closed = true;
    if (dataConnections_ > 0) --dataConnections_;
    auto it = dialogues_.find(conn.dialogue);
    if (it == dialogues_.end()) return;
    Dialogue& d = *it->second;
    if (d.waitingData.get() == &conn && d.closed) d.waitingData.reset();
    TryReport(d);
    EraseIfDone(conn.dialogue);
}

void TransferTracker::TryReport(Dialogue& d) {
    while (!d.transfers.empty()) {
        Transfer& t = *d.transfers.front();
        const bool replied = t.gotFinal || d.closed;
        const bool dataDone = !t.data || t.data->closed;
        if (!replied || !dataDone) return;
        Report(t);
        std::replace(d.pending.begin(), d.pending.end(), &t, static_cast<Transfer*>(nullptr));
        d.transfers.pop_front();
    }
}

void TransferTracker::Report(Transfer& t) {
    TransferRecord& r = t.record;
    if (t.data) {
        const bool fromServer = r.FromServer();
        r.seen = fromServer ? t.data->toClient : t.data->toServer;
        r.missing = fromServer ? t.data->missingToClient : t.data->missingToServer;
        t.data->transfer = nullptr;
    }
    if (t.sink) {
        t.sink->OnEnd(r);
        t.sink.reset();
    }
    ++reported_;
    sink_.OnTransfer(r);
}

void TransferTracker::EraseIfDone(Key key) {
    auto it = dialogues_.find(key);
    if (it == dialogues_.end()) return;
    Dialogue& d = *it->second;
    if (!d.closed || !d.transfers.empty()) return;
    SetExpectation(d, std::nullopt);
    dialogues_.erase(it);
}

void TransferTracker::OnControlClosed(const Endpoint& client, const Endpoint& server) {
    const Key key{client, server};
    auto it = dialogues_.find(key);
    if (it == dialogues_.end()) return;
    it->second->closed = true;
    it->second->waitingData.reset();
    TryReport(*it->second);
    EraseIfDone(key);
}

void TransferTracker::Finish() {
    for (auto& [key, d] : dialogues_) {
        for (auto& t : d->transfers) Report(*t);
        d->transfers.clear();
    }
    dialogues_.clear();
    expected_.clear();
}

}  // namespace ovahost

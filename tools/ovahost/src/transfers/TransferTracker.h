// Ties each data connection to the control dialogue that set it up, and
// follows the transfer to its end.
//
// Matching, strongest first: a PORT's mobile endpoint as the decoder wrote it
// (with the decoder's session identifier checked when the server connects from
// port 20), a 227's server endpoint; failing that (EPSV, EPRT, a server that
// connects from another port, addresses rewritten by NAT) the next new
// connection between the control connection's two hosts while the dialogue
// waits for one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../TcpSegment.h"
#include "../stream/StreamEngine.h"

namespace ovahost {

// Transfers that wait for their reply or data connection, per control connection.
inline constexpr std::size_t kMaxOpenTransfers = 64;
// Commands that wait for their final reply, per control connection.
inline constexpr std::size_t kMaxPendingCommands = 64;

// What the decoder wrote for one attribute.
struct DecoderValue {
    bool isText = false;
    std::int64_t number = 0;
    std::string_view text;  // the decoder's text, valid while its message is handed on
};

// What the tracker needs to know of one control message: its command or reply
// code, and the attributes the decoder wrote for it, by name. The views point
// into the message and the decoder's values: valid while the message is handed
// on.
struct ControlFacts {
    std::string command;         // client: the command word, upper case ("RETR")
    std::string_view argument;   // client: the rest of the line, without the line end
    int replyCode = 0;           // server: 100..599, 0 when the text has none
    std::vector<std::pair<std::string_view, DecoderValue>> attributes;

    const DecoderValue* Find(std::string_view name) const;

    // Command word and argument, or reply code, read from the message text.
    static ControlFacts FromText(std::string_view bytes, bool fromServer);
    // The same into this object, for the next message: the attributes are
    // emptied, their storage kept.
    void ReadText(std::string_view bytes, bool fromServer);
};

enum class TransferMode : std::uint8_t { kUnknown, kActive, kPassive };

enum class TransferMatch : std::uint8_t {
    kNone,             // no data connection was found
    kPortSessionId,    // PORT endpoint, server port 20, session identifier checked
    kPortEndpoint,     // PORT endpoint
    kPassiveEndpoint,  // 227 endpoint
    kNextConnection,   // the next new connection between the two hosts
};

// --extract: the file that a transfer's bytes were written to.
struct ExtractedFile {
    std::string path;           // relative to the extraction directory; empty: none was created
    std::uint64_t size = 0;     // bytes in the file, zero-filled ones included
    std::uint64_t missing = 0;  // bytes not in the capture, written as zeros
    std::string sha256;         // lower-case hex; empty when incomplete
    bool incomplete = false;    // the file could not be created or written to its end
};

struct TransferRecord {
    std::uint64_t number = 0;  // 1-based, in the order of the transfer commands
    Endpoint controlClient;
    Endpoint controlServer;
    bool hasData = false;
    Endpoint dataClient;
    Endpoint dataServer;
    TransferMode mode = TransferMode::kUnknown;
    TransferMatch match = TransferMatch::kNone;
    std::string command;   // RETR, STOR, APPE, STOU, LIST, NLST, MLSD
    std::string fileName;  // the command's argument, as sent
    PacketMeta commandMeta;
    // The packets of the first and last data byte, and of the final reply.
    bool hasFirstData = false;
    PacketMeta firstDataMeta;
    PacketMeta lastDataMeta;
    bool hasFinalReply = false;
    PacketMeta finalReplyMeta;
    std::optional<std::uint64_t> announced;  // "(39 bytes)" of the 150 reply
    bool announcedSaturated = false;  // the reply announced more than 2^64-1 bytes
    std::uint64_t seen = 0;     // bytes in the transfer's direction
    std::uint64_t missing = 0;  // of those, bytes not in the capture
    int finalReply = 0;         // the reply that ended the command, 0 if none came
    bool completed = false;     // a 226 came
    std::optional<ExtractedFile> extracted;

    // Announced and seen agree; empty when nothing was announced.
    std::optional<bool> Agree() const {
        if (!announced) return std::nullopt;
        return *announced == seen;
    }
    // RETR and the listings flow from the server; STOR, APPE and STOU to it.
    bool FromServer() const;
};

class ITransferRecordSink {
public:
    virtual ~ITransferRecordSink() = default;
    virtual void OnTransfer(const TransferRecord& record) = 0;
};

// Receives a transfer's bytes while the capture is read (file extraction).
class ITransferByteSink {
public:
    virtual ~ITransferByteSink() = default;
    virtual void OnBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t length) = 0;
    virtual void OnMissing(std::uint64_t offset, std::uint64_t length) = 0;
    // The transfer ended; the sink may add what it knows to the record before
    // it is reported.
    virtual void OnEnd(TransferRecord& record) = 0;
};

// Asked once per transfer, when its data connection is known; null: no sink.
using TransferByteSinkFactory =
    std::function<std::unique_ptr<ITransferByteSink>(const TransferRecord&)>;

using SessionIdFunction = std::int64_t (*)(std::int64_t, std::int64_t, std::int64_t,
                                           std::int64_t);

class TransferTracker final : public IDataConnectionObserver {
public:
    // `sessionId` (the platform's OvdIP_GenerateSessionID) checks PORT
    // matches; without it they count as endpoint matches.
    TransferTracker(ITransferRecordSink& sink, SessionIdFunction sessionId = nullptr);
    ~TransferTracker() override;
    TransferTracker(const TransferTracker&) = delete;
    TransferTracker& operator=(const TransferTracker&) = delete;

    void SetByteSinkFactory(TransferByteSinkFactory factory) { factory_ = std::move(factory); }

    void OnControlMessage(const ControlMessage& message, const ControlFacts& facts);
    void OnControlClosed(const Endpoint& client, const Endpoint& server);
    std::unique_ptr<IDataConnectionHandler> OnDataConnection(const TcpSegment& first) override;
    // End of input, after the stream engine's Finish: reports what is left.
    void Finish();

    std::size_t LiveDialogues() const { return dialogues_.size(); }
    std::size_t LiveDataConnections() const { return dataConnections_; }
    std::uint64_t Reported() const { return reported_; }

private:
    struct Dialogue;
    struct Transfer;
    struct DataConnection;
    class DataHandler;
    using Key = std::pair<Endpoint, Endpoint>;  // control client, server

    Dialogue& DialogueFor(const Endpoint& client, const Endpoint& server);
    void OnCommand(Dialogue& d, const ControlMessage& message, const ControlFacts& facts);
    void OnReply(Dialogue& d, const ControlFacts& facts, std::string_view text);
    void SetExpectation(Dialogue& d, std::optional<Endpoint> endpoint);
    void Bind(Transfer& t, const std::shared_ptr<DataConnection>& conn);
    void TryReport(Dialogue& d);
    void Report(Transfer& t);
    void EraseIfDone(Key key);
    void OnDataClosed(DataConnection& conn);
    void OnDataBytes(DataConnection& conn, bool fromServer, const std::uint8_t* data,
                     std::size_t length, bool missing);

    ITransferRecordSink& sink_;
    SessionIdFunction sessionId_;
    TransferByteSinkFactory factory_;
    std::map<Key, std::unique_ptr<Dialogue>> dialogues_;
    std::map<Endpoint, Dialogue*> expected_;  // data endpoints that a PORT or 227 named
    std::uint64_t order_ = 0;
    std::uint64_t transfers_ = 0;
    std::uint64_t reported_ = 0;
    std::size_t dataConnections_ = 0;
};

}  // namespace ovahost

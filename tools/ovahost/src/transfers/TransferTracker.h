// Ties each data connection to the control dialogue that set it up, and
// follows the transfer to its end.
//
// A reply is paired with the command it answers by what the server had read:
// a reply cannot answer a command the server had not acknowledged when it sent
// the reply, nor one the client sent after it had received the reply. Among
// the commands left, the one whose replies (RFC 959 section 5.4) the code
// fits wins, then the one whose word or argument the text repeats, then the
// oldest (where a capture has no ACKs, order alone). A server answers in turn:
// a command before the one answered gets no reply any more (its reply was
// lost), except a transfer under way, which may still end after a later
// command's reply (STAT, ABOR, a refused RETR while a listing waits).
//
// A data connection goes to the transfer whose 1xx it follows, else to the
// oldest transfer waiting for one; a command refused outright (a 4xx or 5xx
// with no 1xx before it, and no byte on the connection) gives it back. Bytes
// are counted at their offsets as they come: seen is each new byte once,
// missing what lies between them up to the furthest byte known (like Zeek's
// missed_bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EndpointPairTable.h"
#include "TcpSegment.h"
#include "driver/MessageRecord.h"
#include "stream/StreamEngine.h"
#include "transfers/ControlText.h"
#include "transfers/DataMatcher.h"

namespace ovahost {

// Transfers that wait for their reply or data connection, per control connection.
inline constexpr std::size_t kMaxOpenTransfers = 64;
// Commands that wait for their final reply, per control connection.
inline constexpr std::size_t kMaxPendingCommands = 64;
// Connections followed on trial by one dialogue that knows no port, until
// their first bytes show whether they are FTP data.
inline constexpr std::size_t kMaxTrialConnections = 4;
// Bytes of a command's argument kept to look for in its reply.
inline constexpr std::size_t kMaxArgumentKept = 128;

// --extract: the file that a transfer's bytes were written to.
struct ExtractedFile {
    std::string path;  // DIR/name as on disk (DIR as --extract gave it); empty: none was created
    std::uint64_t size = 0;     // the file's length, holes included
    std::uint64_t missing = 0;  // bytes not in the capture: holes of the file, read as zeros
    std::string sha256;         // lower-case hex; empty when incomplete
    bool incomplete = false;    // bytes are missing, or the file could not be created or written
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
    // The packets of the first and last byte in the transfer's direction, and
    // the one that ended the final reply.
    bool hasFirstData = false;
    PacketMeta firstDataMeta;
    PacketMeta lastDataMeta;
    bool hasFinalReply = false;
    PacketMeta finalReplyMeta;
    std::optional<std::uint64_t> announced;  // "(39 bytes)" of the 150 reply
    bool announcedSaturated = false;         // the reply announced more than 2^64-1 bytes
    std::uint64_t seen = 0;                  // bytes in the transfer's direction, each once
    std::uint64_t missing = 0;  // bytes up to the furthest one known that the capture lacks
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

// Receives a transfer's bytes while the capture is read (file extraction):
// each range at its offset in the transfer's direction, in capture order (not
// sorted), each new byte once; a range filled later is filled then.
class ITransferByteSink {
public:
    virtual ~ITransferByteSink() = default;
    virtual void OnBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t length) = 0;
    // `length` bytes at `offset` are known lost: the file reaches at least past them.
    virtual void OnMissing(std::uint64_t offset, std::uint64_t length) = 0;
    // The transfer ended; the sink may add what it knows to the record before
    // it is reported.
    virtual void OnEnd(TransferRecord& record) = 0;
};

// Asked once per transfer, with its first bytes (or at its end when it had
// none); null: no sink.
using TransferByteSinkFactory =
    std::function<std::unique_ptr<ITransferByteSink>(const TransferRecord&)>;

class TransferTracker final : public IDataConnectionObserver {
public:
    // `sessionId` (the platform's OvdIP_GenerateSessionID) checks PORT
    // matches; without it they count as endpoint matches.
    TransferTracker(ITransferRecordSink& sink, SessionIdFunction sessionId = nullptr);
    ~TransferTracker() override;
    TransferTracker(const TransferTracker&) = delete;
    TransferTracker& operator=(const TransferTracker&) = delete;

    void SetByteSinkFactory(TransferByteSinkFactory factory) { factory_ = std::move(factory); }

    // A threaded host numbers the transfers of all its workers: told of each
    // number as it is given (the transfer's command), and of each control
    // connection (client, server) before Finish reports its transfers.
    void SetNumberHook(std::function<void(std::uint64_t number)> hook) {
        numberHook_ = std::move(hook);
    }
    void SetFinishOrderHook(std::function<void(const std::pair<Endpoint, Endpoint>&)> hook) {
        finishOrderHook_ = std::move(hook);
    }

    // One control message, with its endpoints, text and positions filled.
    void OnControl(const ControlFacts& facts);
    // The same from the stream stage's message: its endpoints, text and packet.
    void OnControlMessage(const MessageRecord& message, ControlFacts facts);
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
    struct Pending;
    struct DataConnection;
    class DataHandler;
    using Key = std::pair<Endpoint, Endpoint>;  // control client, server

    Dialogue& DialogueFor(const Endpoint& client, const Endpoint& server);
    // The same, through the cookie of the message's connection when it has one.
    Dialogue& DialogueFor(const Endpoint& client, const Endpoint& server,
                          const ControlFacts& facts);
    void RemoveDialogue(const Key& key);
    void OnCommand(Dialogue& d, const ControlFacts& facts);
    // `word`: WordKey of the command.
    void OnSetupCommand(Dialogue& d, const ControlFacts& facts, std::uint64_t word);
    void OnReply(Dialogue& d, const ControlFacts& facts);
    void OnSetupReply(Dialogue& d, const ControlFacts& facts);
    std::optional<std::size_t> Answered(const Dialogue& d, const ControlFacts& facts) const;
    void Answer(Dialogue& d, std::size_t index, const ControlFacts& facts);
    void Refused(Dialogue& d, Transfer& t);

    void Accept(Dialogue& d, const std::shared_ptr<DataConnection>& conn);
    void ReleaseTrials(Dialogue& d);
    void Give(Dialogue& d, const std::shared_ptr<DataConnection>& conn);
    void Bind(Transfer& t, const std::shared_ptr<DataConnection>& conn);
    void Release(DataConnection& conn);
    Dialogue* DialogueOf(const DataConnection& conn);
    void OnDataRange(const std::shared_ptr<DataConnection>& conn, bool fromServer,
                     std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                     const PacketMeta& meta);
    void OnDataLost(DataConnection& conn, bool fromServer, std::uint64_t offset,
                    std::uint64_t length);
    void OnDataClosed(const std::shared_ptr<DataConnection>& conn);
    ITransferByteSink* SinkOf(Transfer& t);

    void TryReport(Dialogue& d);
    void Report(Transfer& t);
    void EraseIfDone(Key key);

    ITransferRecordSink& sink_;
    DataMatcher matcher_;
    TransferByteSinkFactory factory_;
    // Looked up with every control message. Finish walks it in the order of
    // its keys.
    EndpointPairTable<Dialogue> dialogues_;
    // The dialogue DialogueFor gave last (null once it is removed).
    Dialogue* lastDialogue_ = nullptr;
    std::function<void(std::uint64_t)> numberHook_;
    std::function<void(const std::pair<Endpoint, Endpoint>&)> finishOrderHook_;
    std::uint64_t order_ = 0;
    std::uint64_t transfers_ = 0;
    std::uint64_t reported_ = 0;
    std::size_t dataConnections_ = 0;
};

}  // namespace ovahost

// Follows each FTP control connection as a session: pairs every command with
// its replies (intermediate 1xx included), follows the user, the working
// directory and the data channels, ties transfer commands to their
// --transfers records, and names what looks wrong. Records go to the sink in
// command order per session; a session's record when it ends.
//
// Pairing: a reply answers the oldest command still waiting for its final
// reply. Where the message says how far the server had acknowledged the
// client's stream when it replied (peerAcked), a reply sent before the server
// had read the oldest waiting command answers no command.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driver/MessageRecord.h"
#include "sessions/SessionRecords.h"
#include "transfers/TransferTracker.h"

namespace ovahost {

struct SessionTrackerOptions {
    // Full paths and every reply line in the records (--commands); without,
    // only what the session records need.
    bool details = true;
    // The URLs and working directories of Zeek's ftp.log (-F zeek).
    bool urls = true;
};

// Client hosts whose failed logins are counted; past this the counts start
// afresh (a capture of that many guessing hosts has its anomalies already).
inline constexpr std::size_t kMaxFailingClients = 65536;
// Reported command records kept for the next commands to reuse: this many,
// and one more per open session (sessions that run in step report and start
// commands in bursts as large as their number; spares never outnumber the
// records that were live at once).
inline constexpr std::size_t kSpareHeld = 64;
// Reply records of reported commands kept for the next replies to reuse: this
// many, and two more per open session.
inline constexpr std::size_t kSpareReplies = 256;

class SessionTracker final : public ITransferRecordSink {
public:
    explicit SessionTracker(ISessionRecordSink& sink, SessionTrackerOptions options = {});
    ~SessionTracker() override;
    SessionTracker(const SessionTracker&) = delete;
    SessionTracker& operator=(const SessionTracker&) = delete;

    // A decoded control message of a reassembled connection (`connection` 0:
    // the tracker numbers sessions itself).
    void OnControlMessage(const MessageRecord& message);
    // The transfer tracker reported the transfer of a command.
    void OnTransfer(const TransferRecord& record) override;
    // The MIME type of a transfer's first bytes, before its record comes.
    void OnTransferType(std::uint64_t transfer, std::optional<std::string> type);
    // The control connection ended; `encryptedBytes` followed its switch to
    // TLS, the last of them in `lastEncrypted`; `missingBytes` of it were not
    // in the capture.
    void OnControlClosed(const Endpoint& client, const Endpoint& server,
                         std::uint64_t encryptedBytes = 0,
                         std::optional<PacketMeta> lastEncrypted = std::nullopt,
                         std::uint64_t missingBytes = 0);
    // End of input: every session still open is reported.
    void Finish();

    std::uint64_t CommandsReported() const { return commandsReported_; }
    std::uint64_t SessionsReported() const { return sessionsReported_; }

private:
    struct Held;
    struct Session;
    struct ReplyView;
    using Key = std::pair<Endpoint, Endpoint>;  // client, server
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    using SessionMap = std::unordered_map<Key, std::unique_ptr<Session>, KeyHash>;

    std::unique_ptr<Held> NewHeld();
    static void ResetPath(Held& h);
    Session& SessionFor(const MessageRecord& message, const Endpoint& client,
                        const Endpoint& server);
    void OnCommand(Session& s, const MessageRecord& message);
    void OnReply(Session& s, const MessageRecord& message);
    static void FillReplyRecord(ReplyRecord& reply, const MessageRecord& message,
                                const ReplyView& view);
    ReplyRecord SpareReply();
    void ApplyFinalReply(Session& s, Held& h, const ReplyView& reply, const MessageRecord& message);
    Held& Unsolicited(Session& s, const MessageRecord& message, bool greeting);
    void NoteLostBytes(Session& s, const MessageRecord& message, CommandRecord* record);
    void Flush(Session& s, bool all);
    void Close(SessionMap::iterator it);

    ISessionRecordSink& sink_;
    SessionTrackerOptions options_;
    SessionMap sessions_;
    std::unordered_map<std::uint64_t, std::optional<std::string>> types_;  // by transfer number
    std::vector<std::unique_ptr<Held>> spare_;                  // reported records, kept for reuse
    std::vector<ReplyRecord> spareReplies_;                     // their replies, kept for reuse
    Session* latest_ = nullptr;                                 // the session of the latest message
    std::unordered_map<std::uint64_t, Session*> byConnection_;  // sessions_ by connection number
    std::map<IpAddress, std::uint64_t> failuresByClient_;       // failed logins per client host
    std::uint64_t nextConnection_ = 1;
    std::uint64_t commandsReported_ = 0;
    std::uint64_t sessionsReported_ = 0;
};

}  // namespace ovahost

// The session tracker fed message by message: how replies find their
// commands (by what the server had acknowledged when the message says so, by
// order otherwise), the greeting, lines without a code, and the order in which
// records leave while a transfer command waits for its transfer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sessions/SessionTracker.h"

namespace ovahost {
namespace {

struct RecordingSink : ISessionRecordSink {
    void OnCommand(const CommandRecord& r) override { commands.push_back(r); }
    void OnSession(const SessionRecord& r) override { sessions.push_back(r); }
    std::vector<CommandRecord> commands;
    std::vector<SessionRecord> sessions;

    const CommandRecord* Find(const std::string& verb) const {
        for (const CommandRecord& r : commands) {
            if (r.verb == verb) return &r;
        }
        return nullptr;
    }
};

// One control connection, its byte positions kept per direction.
class Dialogue {
public:
    explicit Dialogue(SessionTracker& tracker) : tracker_(tracker) {
        client_.address.bytes = {10, 0, 0, 1};
        client_.port = 40000;
        server_.address.bytes = {10, 0, 0, 2};
        server_.port = 21;
    }
    void Client(const std::string& text) { Send(text, false, std::nullopt); }
    // `peerAcked`: how far the client's bytes were acknowledged when this was sent.
    void Server(const std::string& text, std::optional<std::uint64_t> peerAcked = std::nullopt) {
        Send(text, true, peerAcked);
    }
    void Close() { tracker_.OnControlClosed(client_, server_); }
    std::uint64_t ClientOffset() const { return offsets_[0]; }
    std::uint64_t Frame() const { return frame_; }

private:
    void Send(const std::string& text, bool fromServer, std::optional<std::uint64_t> peerAcked) {
        MessageRecord m;
        m.src = fromServer ? server_ : client_;
        m.dst = fromServer ? client_ : server_;
        m.fromServer = fromServer;
        m.meta.frame = ++frame_;
        m.bytes = text;
        m.offset = offsets_[fromServer ? 1 : 0];
        m.peerAcked = peerAcked;
        offsets_[fromServer ? 1 : 0] += text.size();
        tracker_.OnControlMessage(m);
    }
    SessionTracker& tracker_;
    Endpoint client_;
    Endpoint server_;
    std::uint64_t offsets_[2] = {0, 0};
    std::uint64_t frame_ = 0;
};

struct PairingCase {
    std::string name;
    bool knownAck;     // the 421 says the server had not read the NOOP yet
    int noopReply;     // what the NOOP record ends with
    bool unsolicited;  // a record for a reply without command
};
void PrintTo(const PairingCase& c, std::ostream* os) { *os << c.name; }

class ReplyPairingTest : public ::testing::TestWithParam<PairingCase> {};

TEST_P(ReplyPairingTest, AReplySentBeforeTheServerReadTheCommandAnswersNoCommand) {
    RecordingSink sink;
    SessionTracker tracker(sink);
    Dialogue d(tracker);
    d.Server("220 ready\r\n", 0);
    d.Client("NOOP\r\n");
    d.Server("421 Idle timeout\r\n",
             GetParam().knownAck ? std::optional<std::uint64_t>(0) : std::nullopt);
    d.Server("200 NOOP ok\r\n",
             GetParam().knownAck ? std::optional<std::uint64_t>(d.ClientOffset()) : std::nullopt);
    d.Close();
    const CommandRecord* noop = sink.Find("NOOP");
    ASSERT_NE(noop, nullptr);
    EXPECT_EQ(noop->finalCode, GetParam().noopReply);
    const CommandRecord* missing = sink.Find("<missing>");
    EXPECT_EQ(missing != nullptr, GetParam().unsolicited);
    if (missing != nullptr) {
        EXPECT_TRUE(missing->HasAnomaly(Anomaly::kReplyWithoutCommand));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReplyPairingTest,
                         ::testing::Values(PairingCase{"ByAcknowledgement", true, 200, true},
                                           PairingCase{"ByOrder", false, 421, true}),
                         [](const auto& info) { return info.param.name; });

TEST(SessionTracker, TheGreetingAnswersNoneOfTheCommandsSentBeforeIt) {
    RecordingSink sink;
    SessionTracker tracker(sink);
    Dialogue d(tracker);
    d.Client("USER anonymous\r\n");
    d.Client("SYST\r\n");
    d.Server("220 ready\r\n");
    d.Server("331 Password\r\n");
    d.Server("215 UNIX\r\n");
    d.Close();
    ASSERT_EQ(sink.commands.size(), 3u);
    EXPECT_EQ(sink.commands[0].verb, "<init>");
    EXPECT_EQ(sink.commands[1].verb, "USER");
    EXPECT_EQ(sink.commands[1].finalCode, 331);
    EXPECT_EQ(sink.commands[2].finalCode, 215);
    EXPECT_EQ(
        sink.sessions.at(0).anomalies[static_cast<std::size_t>(Anomaly::kReplyWithoutCommand)], 0u);
}

TEST(SessionTracker, ALineWithoutCodeAnswersItsCommandAndTheNextReplyTheNext) {
    RecordingSink sink;
    SessionTracker tracker(sink);
    Dialogue d(tracker);
    d.Server("220 ready\r\n");
    d.Client("PASV\r\n");
    d.Server("99 PASV invalid\r\n");
    d.Client("QUIT\r\n");
    d.Server("221 Bye\r\n");
    d.Close();
    const CommandRecord* pasv = sink.Find("PASV");
    ASSERT_NE(pasv, nullptr);
    EXPECT_EQ(pasv->finalCode, 0);
    ASSERT_EQ(pasv->replies.size(), 1u);
    EXPECT_EQ(pasv->replies[0].text, "99 PASV invalid");
    EXPECT_TRUE(pasv->HasAnomaly(Anomaly::kReplyWithoutCode));
    EXPECT_FALSE(pasv->channel.has_value());
    EXPECT_EQ(sink.Find("QUIT")->finalCode, 221);
}

TEST(SessionTracker, RecordsLeaveInCommandOrderWhileATransferIsAwaited) {
    RecordingSink sink;
    SessionTracker tracker(sink);
    Dialogue d(tracker);
    d.Server("220 ready\r\n");
    d.Client("RETR a.txt\r\n");
    const std::uint64_t retrFrame = d.Frame();
    d.Server("150 Opening (5 bytes)\r\n");
    d.Server("226 Done\r\n");
    d.Client("NOOP\r\n");
    d.Server("200 OK\r\n");
    ASSERT_EQ(sink.commands.size(),
              1u);  // the greeting; RETR waits for its transfer, NOOP behind it
    TransferRecord transfer;
    transfer.number = 7;
    transfer.controlClient.address.bytes = {10, 0, 0, 1};
    transfer.controlClient.port = 40000;
    transfer.controlServer.address.bytes = {10, 0, 0, 2};
    transfer.controlServer.port = 21;
    transfer.command = "RETR";
    transfer.commandMeta.frame = retrFrame;
    transfer.hasData = true;
    transfer.seen = 3;
    transfer.missing = 2;
    tracker.OnTransferType(7, "text/plain");
    tracker.OnTransfer(transfer);
    ASSERT_EQ(sink.commands.size(), 3u);
    EXPECT_EQ(sink.commands[1].verb, "RETR");
    ASSERT_TRUE(sink.commands[1].transfer.has_value());
    EXPECT_EQ(sink.commands[1].transfer->number, 7u);
    EXPECT_EQ(sink.commands[1].mimeType, "text/plain");
    EXPECT_EQ(sink.commands[1].fileSize, 5u);
    EXPECT_TRUE(sink.commands[1].HasAnomaly(Anomaly::kBytesLost));
    EXPECT_EQ(sink.commands[2].verb, "NOOP");
    d.Close();
    ASSERT_EQ(sink.sessions.size(), 1u);
    EXPECT_EQ(sink.sessions[0].transferBytes, 3u);
    EXPECT_EQ(sink.sessions[0].missingBytes, 2u);
}

TEST(SessionTracker, ACommandKeepsABoundedNumberOfRepliesAndItsFinalOne) {
    RecordingSink sink;
    SessionTracker tracker(sink);
    Dialogue d(tracker);
    d.Server("220 ready\r\n");
    d.Client("RETR a.txt\r\n");
    for (std::size_t i = 0; i < kMaxRepliesKept * 2; ++i) d.Server("150 still opening\r\n");
    d.Server("226 Done\r\n");
    d.Close();
    const CommandRecord* retr = sink.Find("RETR");
    ASSERT_NE(retr, nullptr);
    ASSERT_EQ(retr->replies.size(), kMaxRepliesKept);
    EXPECT_EQ(retr->replies.back().code, 226);
    EXPECT_EQ(retr->finalCode, 226);
}

}  // namespace
}  // namespace ovahost

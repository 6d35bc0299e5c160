// Imperfect control connections, written as pcap files and read back through
// the packet path: lost segments, SYNs on running connections, reused
// endpoints, far-off timestamps. Each gives exactly the messages it holds, at
// the packets that carried them, with what was lost counted.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "StreamTestSupport.h"

namespace ovahost::test {
namespace {

using ova::test::kAck;
using ova::test::kPsh;
using ova::test::kSyn;
using ova::test::PcapEndpoint;
using ova::test::PcapWriter;

const PcapEndpoint& kClient = ControlDialogue::kClient;
const PcapEndpoint& kServer = ControlDialogue::kServer;

struct Expected {
    std::string text;
    std::uint64_t frame;  // the packet that carried its last byte
    MessageEnd end = MessageEnd::kComplete;
};

struct Resync {
    std::uint64_t frame;
    std::uint64_t length;
};

struct HoleCase {
    std::string name;
    std::function<void(PcapWriter&)> write;
    std::vector<Expected> expected;  // in the order handed on
    std::uint64_t missing;           // bytes counted missing
    std::vector<Resync> resyncs;     // line tails skipped after a hole
};
// Test names in listings, instead of the bytes of the row.
void PrintTo(const HoleCase& c, std::ostream* os) { *os << c.name; }

std::vector<HoleCase> Cases() {
    const std::string lostCommands = "TR f3\r\nRETR f4\r\nRE";
    const std::string lostReplies = "226 f1\r\n150 f2\r\n226 f2\r\n150 f3";
    return {
        // Pipelined commands in segments that cut lines anywhere; one segment
        // lost each way. The receiver acknowledges past each hole, so the hole
        // is given up at once: every later message comes at its own packet.
        {"PipelinedRetrsOneSegmentLostEachWayAckedByThePeer",
         [=](PcapWriter& p) {
             ControlDialogue s(p);
             s.S("220 ready\r\n");                                                   // 4
             s.C("USER a\r\nPASS b\r\nTYPE I\r\nPASV\r\nRETR f1\r\nRETR f2\r\nRE");  // 5
             s.LoseC(lostCommands);
             s.C("TR f5\r\nRETR f6\r\n");  // 6: held behind the hole
             s.S("331 ok\r\n230 in\r\n200 binary\r\n227 Entering Passive Mode "
                 "(10,0,0,2,4,1)\r\n150 f1\r\n");  // 7: acknowledges past the hole
             s.LoseS(lostReplies);
             s.S(" (3 bytes)\r\n226 f3\r\n150 f4\r\n");  // 8: held
             s.C("QUIT\r\n");                            // 9: acknowledges past the hole
             s.S("221 bye\r\n");                         // 10
             s.Close();
         },
         {{"220 ready\r\n", 4},
          {"USER a\r\n", 5},
          {"PASS b\r\n", 5},
          {"TYPE I\r\n", 5},
          {"PASV\r\n", 5},
          {"RETR f1\r\n", 5},
          {"RETR f2\r\n", 5},
          {"RE", 5, MessageEnd::kBeforeGap},
          {"RETR f6\r\n", 6},
          {"331 ok\r\n", 7},
          {"230 in\r\n", 7},
          {"200 binary\r\n", 7},
          {"227 Entering Passive Mode (10,0,0,2,4,1)\r\n", 7},
          {"150 f1\r\n", 7},
          {"226 f3\r\n", 8},
          {"150 f4\r\n", 8},
          {"QUIT\r\n", 9},
          {"221 bye\r\n", 10}},
         lostCommands.size() + lostReplies.size(),
         {{6, 7}, {8, 12}}},
        // The tail of a line whose start is missing is no command.
        {"SiteHelpRetrPasswdMissingItsFirstTenBytesIsNoRetr",
         [](PcapWriter& p) {
             ControlDialogue s(p);
             s.C("USER a\r\n");  // 4
             s.LoseC("SITE HELP ");
             s.C("RETR passwd\r\n");  // 5
             s.S("214 help\r\n");     // 6
             s.C("QUIT\r\n");         // 7
         },
         {{"USER a\r\n", 4}, {"214 help\r\n", 6}, {"QUIT\r\n", 7}},
         10,
         {{5, 13}}},
        {"MultiLineReplyEndsAtAHole",
         [](PcapWriter& p) {
             ControlDialogue s(p);
             s.S("230-Welcome\r\n230-line two\r\n");  // 4
             s.LoseS("230-line three\r\n");
             s.S("230 done\r\n");   // 5
             s.C("PWD\r\n");        // 6: acknowledges past the hole
             s.S("257 \"/\"\r\n");  // 7
         },
         {{"230-Welcome\r\n230-line two\r\n", 4, MessageEnd::kBeforeGap},
          {"PWD\r\n", 6},
          {"257 \"/\"\r\n", 7}},
         16,
         {{5, 10}}},
        // A bare ACK past a hole before the bytes behind it came: they are
        // handed on as they come, after the hole is counted.
        {"AcknowledgedHoleIsGivenUpBeforeTheBytesBehindItCome",
         [](PcapWriter& p) {
             ControlDialogue s(p);
             s.C("NOOP\r\n");  // 4
             s.LoseC("STAT\r\n");
             s.AckC();         // 5
             s.C("PWD\r\n");   // 6: the first line after the hole is skipped
             s.C("SYST\r\n");  // 7
         },
         {{"NOOP\r\n", 4}, {"SYST\r\n", 7}},
         6,
         {{6, 5}}},
        // No ACK ever passes the hole: it is given up after kHoleWaitSeconds.
        {"HoleNeverAcknowledgedIsGivenUpAfterItsWait",
         [](PcapWriter& p) {
             p.Tcp(kClient, kServer, 1, 0, kPsh, "NOOP\r\n");          // 1; "LIST\r\n" is lost
             p.Tcp(kClient, kServer, 13, 0, kPsh, "PWD\r\nSTAT\r\n");  // 2: held
             p.SetTime(p.Seconds() + kHoleWaitSeconds + 1);
             p.Tcp(kClient, kServer, 24, 0, kPsh, "SYST\r\n");  // 3
         },
         {{"NOOP\r\n", 1}, {"STAT\r\n", 2}, {"SYST\r\n", 3}},
         6,
         {{2, 5}}},
        // One SYN with another number in a running session (forged, or
        // stray) is answered by nothing: the session goes on, nothing lost.
        {"SpoofedSynInARunningSessionLosesNothing",
         [](PcapWriter& p) {
             ControlDialogue s(p);
             s.S("220 ready\r\n");                      // 4
             s.C("USER a\r\n");                         // 5
             p.Tcp(kClient, kServer, 777777, 0, kSyn);  // 6
             s.C("PASS b\r\n");                         // 7
             s.S("230 in\r\n");                         // 8
             s.C("RETR x\r\n");                         // 9
             s.C("QUIT\r\n");                           // 10
             s.Close();
         },
         {{"220 ready\r\n", 4},
          {"USER a\r\n", 5},
          {"PASS b\r\n", 7},
          {"230 in\r\n", 8},
          {"RETR x\r\n", 9},
          {"QUIT\r\n", 10}},
         0,
         {}},
        // A control connection picked up without its SYN; its endpoints are
        // then reused by a new connection, whose SYN the server answers.
        {"PortReuseAfterMidStreamPickup",
         [](PcapWriter& p) {
             ControlDialogue old(p, 1000, 5000, false);
             old.C("USER a\r\n");                      // 1
             old.S("331 ok\r\n");                      // 2
             ControlDialogue reused(p, 90000, 70000);  // 3, 4, 5
             reused.S("220 new\r\n");                  // 6
             reused.C("USER b\r\n");                   // 7
             reused.Close();
         },
         {{"USER a\r\n", 1}, {"331 ok\r\n", 2}, {"220 new\r\n", 6}, {"USER b\r\n", 7}},
         0,
         {}},
        // The same, but the capture lacks the server's SYN-ACK: the client's
        // ACK at the SYN's number + 1, far from where the old stream stands,
        // shows that the handshake happened.
        {"PortReuseWithoutTheSynAckInTheCapture",
         [](PcapWriter& p) {
             ControlDialogue old(p, 1000, 5000, false);
             old.C("USER a\r\n");  // 1
             old.S("331 ok\r\n");  // 2
             ControlDialogue reused(p, 3000000000u, 70000, false);
             p.Tcp(kClient, kServer, 3000000000u, 0, kSyn);      // 3
             p.Tcp(kClient, kServer, 3000000001u, 70001, kAck);  // 4
             reused.S("220 new\r\n");                            // 5
             reused.C("USER b\r\n");                             // 6
             reused.Close();
         },
         {{"USER a\r\n", 1}, {"331 ok\r\n", 2}, {"220 new\r\n", 5}, {"USER b\r\n", 6}},
         0,
         {}},
        // One packet dated far ahead, amid a session: it moves no clock, so
        // no connection is dropped as idle and the line is whole.
        {"FarFutureTimestampLosesNothing",
         [](PcapWriter& p) {
             ControlDialogue s(p);
             s.C("US");  // 4
             const std::int64_t now = p.Seconds();
             p.SetTime(now + 400LL * 24 * 3600 * 365);
             p.Tcp({"10.9.9.9", 1111}, {"10.9.9.8", 21}, 1, 1, kAck | kPsh, "NOOP\r\n");  // 5
             p.SetTime(now + 1);
             s.C("ER a\r\n");  // 6
             s.Close();
         },
         {{"NOOP\r\n", 5}, {"USER a\r\n", 6}},
         0,
         {}},
    };
}

class RecordingResyncs final : public RecordingMessageSink {
public:
    void OnResync(const ResyncRecord& r) override { resyncs.push_back({r.meta.frame, r.length}); }
    std::vector<Resync> resyncs;
};

class StreamHolesTest : public ::testing::TestWithParam<HoleCase> {};

TEST_P(StreamHolesTest, GivesExactlyTheMessagesAndCountsWhatWasLost) {
    PcapWriter pcap;
    GetParam().write(pcap);
    const std::string path = ScratchPath(".pcap");
    pcap.Save(path);
    RecordingResyncs sink;
    StreamEngine engine({21}, sink);
    ForEachSegment(path, [&](const TcpSegment& s) { engine.OnSegment(s); });
    engine.Finish();

    const std::vector<Expected>& want = GetParam().expected;
    ASSERT_EQ(sink.messages.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].text);
        EXPECT_EQ(sink.messages[i].text, want[i].text);
        EXPECT_EQ(sink.messages[i].frame, want[i].frame);
        EXPECT_EQ(sink.messages[i].end, want[i].end);
    }
    EXPECT_EQ(engine.Stats().gapBytes, GetParam().missing);
    EXPECT_EQ(engine.Stats().retransmittedBytes, 0u);
    ASSERT_EQ(sink.resyncs.size(), GetParam().resyncs.size());
    for (std::size_t i = 0; i < sink.resyncs.size(); ++i) {
        EXPECT_EQ(sink.resyncs[i].frame, GetParam().resyncs[i].frame);
        EXPECT_EQ(sink.resyncs[i].length, GetParam().resyncs[i].length);
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, StreamHolesTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ovahost::test

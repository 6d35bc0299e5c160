// Synthetic control connections written as pcap files, read back through the
// packet path: each gives exactly the FTP messages it holds.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "StreamTestSupport.h"

namespace ovahost::test {
namespace {

using ova::test::kAck;
using ova::test::kFin;
using ova::test::kPsh;
using ova::test::kRst;
using ova::test::kSyn;
using ova::test::PcapEndpoint;
using ova::test::PcapWriter;

const PcapEndpoint& kClient = ControlDialogue::kClient;
const PcapEndpoint& kServer = ControlDialogue::kServer;

struct Expected {
    bool fromServer;
    std::string text;
    std::uint64_t frame;  // 0: not checked
    MessageEnd end = MessageEnd::kComplete;
};

struct FramingCase {
    std::string name;
    std::function<void(PcapWriter&)> write;
    std::vector<Expected> expected;
};
// Test names in listings, instead of the bytes of the row.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

const std::string kLongArgument(70000, 'a');

std::vector<FramingCase> Cases() {
    return {
        {"CommandSplitOverTwoSegments",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             d.S("220 ready\r\n");  // frame 4
             d.C("RETR rep");       // 5
             d.C("ort.txt\r\n");    // 6
             d.Close();
         },
         {{true, "220 ready\r\n", 4}, {false, "RETR report.txt\r\n", 6}}},
        {"PipelinedCommandsInOneSegment",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             d.C("USER anonymous\r\nPASS x@y\r\nSYST\n");
             d.Close();
         },
         {{false, "USER anonymous\r\n", 4}, {false, "PASS x@y\r\n", 4}, {false, "SYST\n", 4}}},
        {"MultiLineReplyAcrossSegments",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             d.S("230-Welcome\r\n");                          // 4
             d.S("230-second line\r\n 230 not the end\r\n");  // 5
             d.S("230 Login successful.\r\n");                // 6
             d.S("257 \"/\"\r\n");                            // 7
             d.Close();
         },
         {{true, "230-Welcome\r\n230-second line\r\n 230 not the end\r\n230 Login successful.\r\n",
           6},
          {true, "257 \"/\"\r\n", 7}}},
        {"MultiLineEndsOnlyWithItsOwnCode",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             d.S("211-Features:\r\n MDTM\r\n200 not mine\r\n211 End\r\n");
             d.Close();
         },
         {{true, "211-Features:\r\n MDTM\r\n200 not mine\r\n211 End\r\n", 4}}},
        {"MultiLineEndsWithABareCodeAndLf",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             d.S("230-Welcome\n230\n257 \"/\"\n");
             d.Close();
         },
         {{true, "230-Welcome\n230\n", 4}, {true, "257 \"/\"\n", 4}}},
        {"RetransmittedSegmentSeenOnce",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             const std::uint32_t at = d.ClientSeq();
             d.C("CWD /pub\r\n");               // 4
             d.CAt(at, "CWD /pub\r\n");         // 5: the same bytes again
             d.CAt(at + 4, "/pub\r\nPWD\r\n");  // 6: overlaps, then new bytes
             d.SkipClient(5);
             d.Close();
         },
         {{false, "CWD /pub\r\n", 4}, {false, "PWD\r\n", 6}}},
        {"OutOfOrderSegmentPutBackInOrder",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             const std::uint32_t at = d.ClientSeq();
             d.CAt(at + 8, "RETR b\r\n");  // 4: early
             d.CAt(at, "TYPE I\r\n");      // 5
             d.SkipClient(16);
             d.Close();
         },
         {{false, "TYPE I\r\n", 5}, {false, "RETR b\r\n", 4}}},
        {"OverlongLineCutAndRestSkipped",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             const std::string line = "STOR " + kLongArgument + "\r\n";
             for (std::size_t at = 0; at < line.size(); at += 1400) d.C(line.substr(at, 1400));
             d.C("NOOP\r\n");
             d.Close();
         },
         {{false, ("STOR " + kLongArgument).substr(0, kMaxControlMessage), 0, MessageEnd::kCut},
          {false, "NOOP\r\n", 0}}},
        {"SequenceNumbersWrapAround",
         [](PcapWriter& p) {
             ControlDialogue d(p, 0xFFFFFFF8u, 0xFFFFFFFEu);
             d.S("220 a\r\n");
             d.C("USER wrap\r\n");  // crosses 2^32
             d.C("QUIT\r\n");
             d.Close();
         },
         {{true, "220 a\r\n", 0}, {false, "USER wrap\r\n", 0}, {false, "QUIT\r\n", 0}}},
        {"PickedUpMidStreamWithoutSyn",
         [](PcapWriter& p) {
             ControlDialogue d(p, 77777, 88888, false);
             d.C("PWD\r\n");
             d.S("257 \"/\"\r\n");
         },
         {{false, "PWD\r\n", 1}, {true, "257 \"/\"\r\n", 2}}},
        {"UnterminatedLineFlushedAtClose",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             d.C("QUIT");
             d.Close();
         },
         {{false, "QUIT", 4, MessageEnd::kUnterminated}}},
        {"ResetDropsTheConnectionAfterFlushing",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             d.S("421 bye");
             p.Tcp(kServer, kClient, d.ServerSeq(), d.ClientSeq(), kRst);
             d.C("NOOP\r\n");  // after the reset: a new pickup
         },
         {{true, "421 bye", 4, MessageEnd::kUnterminated}, {false, "NOOP\r\n", 6}}},
        {"HoleThatNeverFillsEndsTheMessageBeforeIt",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             d.C("RETR ab");        // 4
             d.SkipClient(5);       // these bytes were not captured
             d.C("c\r\nNOOP\r\n");  // 5: held behind the hole
             d.Close();             // the hole is skipped when the connection ends
         },
         // "c\r\n", the tail of a line whose start is missing, is no message.
         {{false, "RETR ab", 4, MessageEnd::kBeforeGap}, {false, "NOOP\r\n", 5}}},
        {"IdleConnectionDroppedAfterTenMinutes",
         [](PcapWriter& p) {
             ControlDialogue d(p);
             d.C("USER a");  // 4: no line end yet
             p.SetTime(p.Seconds() + kIdleTimeoutSeconds + kIdleSweepSeconds + 1);
             p.Tcp({"10.9.9.9", 1111}, {"10.9.9.8", 21}, 1, 1, kAck | kPsh, "NOOP\r\n");  // 5
             d.C("\r\nPWD\r\n");  // 6: picked up afresh
         },
         {{false, "USER a", 4, MessageEnd::kUnterminated},
          {false, "NOOP\r\n", 5},
          {false, "\r\n", 6},
          {false, "PWD\r\n", 6}}},
        {"ServerFoundByFirstReplyWhenBothEndsAreBound",
         [](PcapWriter& p) {
             // Both ends on the bound port: the first reply code names the server.
             const PcapEndpoint a{"10.0.0.1", 21}, b{"10.0.0.2", 21};
             p.Tcp(b, a, 1, 1, kAck | kPsh, "220-x\r\n220 y\r\n");
             p.Tcp(a, b, 1, 15, kAck | kPsh, "220-looks like a reply\r\n");
         },
         {{true, "220-x\r\n220 y\r\n", 1}, {false, "220-looks like a reply\r\n", 2}}},
    };
}

class StreamFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(StreamFramingTest, GivesExactlyTheExpectedMessages) {
    PcapWriter pcap;
    GetParam().write(pcap);
    const std::vector<RecordedMessage> got = MessagesOf(pcap);
    const std::vector<Expected>& want = GetParam().expected;
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].fromServer, want[i].fromServer);
        EXPECT_EQ(got[i].text, want[i].text);
        EXPECT_EQ(got[i].end, want[i].end);
        if (want[i].frame != 0) {
            EXPECT_EQ(got[i].frame, want[i].frame);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, StreamFramingTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ovahost::test

// The framer cuts the same messages out of a direction however its bytes are
// split into segments: a line that one segment holds whole is handed on from
// the segment's own bytes, any other is gathered first, and both ways must
// give the same text, end, positions and packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "stream/FtpMessageFramer.h"

namespace ovahost {
namespace {

struct Framed {
    std::string text;
    MessageEnd end;
    std::uint64_t offset;
    std::optional<std::uint64_t> peerAcked;
    std::uint64_t frame;
    std::uint64_t firstFrame;
    bool operator==(const Framed&) const = default;
};

class Collect : public IFramedMessageSink {
public:
    void OnFramedMessage(const FramedMessage& m) override {
        messages.push_back(
            {std::string(m.bytes), m.end, m.offset, m.peerAcked, m.meta.frame, m.firstMeta.frame});
    }
    void OnResync(std::uint64_t offset, std::uint64_t length, const PacketMeta& meta) override {
        resyncs.push_back({"", MessageEnd::kComplete, offset, length, meta.frame, 0});
    }
    std::vector<Framed> messages;
    std::vector<Framed> resyncs;
};

struct SplitCase {
    std::string name;
    FtpSide side;
    std::string bytes;
    bool gapFirst = false;  // a hole before the bytes: the first line tail is skipped
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// Feeds `bytes` in pieces of at most `piece` bytes, each its own segment
// (frame numbers count up, the ACK with them), and finishes the direction.
Collect Frame(const SplitCase& c, std::size_t piece) {
    FtpMessageFramer framer;
    framer.SetSide(c.side);
    Collect sink;
    if (c.gapFirst) framer.OnGap(sink);
    std::uint64_t offset = 0;
    std::uint64_t frame = 1;
    while (offset < c.bytes.size()) {
        const std::size_t n = std::min(piece, c.bytes.size() - offset);
        SegmentInfo info;
        info.meta.frame = frame;
        if (frame % 3 != 0) info.peerAcked = frame * 10;
        framer.Feed(offset, reinterpret_cast<const std::uint8_t*>(c.bytes.data()) + offset, n, info,
                    sink);
        offset += n;
        ++frame;
    }
    framer.Finish(sink);
    return sink;
}

class FramerSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FramerSplitTest, WholeSegmentsFrameAsBytesOneByOne) {
    const SplitCase& c = GetParam();
    const Collect single = Frame(c, 1);
    for (const std::size_t piece :
         {std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{16}, c.bytes.size() + 1}) {
        SCOPED_TRACE(piece);
        const Collect got = Frame(c, piece);
        ASSERT_EQ(got.messages.size(), single.messages.size());
        for (std::size_t i = 0; i < got.messages.size(); ++i) {
            SCOPED_TRACE(i);
            // The packets differ with the split; the text, end and first byte do not.
            EXPECT_EQ(got.messages[i].text, single.messages[i].text);
            EXPECT_EQ(got.messages[i].end, single.messages[i].end);
            EXPECT_EQ(got.messages[i].offset, single.messages[i].offset);
        }
        ASSERT_EQ(got.resyncs.size(), single.resyncs.size());
    }
}

// With every line in a segment of its own, a line is framed from its segment:
// the same messages, packets and ACKs as when it is gathered byte by byte
// with the same segment boundaries at its line ends.
TEST_P(FramerSplitTest, LinePerSegmentKeepsPacketsAndAcks) {
    const SplitCase& c = GetParam();
    // Segments ending at each line end, fed whole, and each such segment fed
    // one byte short then its last byte (the gathering path).
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // offset, length
    for (std::size_t start = 0; start < c.bytes.size();) {
        const std::size_t lf = c.bytes.find('\n', start);
        const std::size_t end = lf == std::string::npos ? c.bytes.size() : lf + 1;
        lines.emplace_back(start, end - start);
        start = end;
    }
    const auto run = [&](bool gathered) {
        FtpMessageFramer framer;
        framer.SetSide(c.side);
        Collect sink;
        if (c.gapFirst) framer.OnGap(sink);
        std::uint64_t frame = 1;
        for (const auto& [offset, length] : lines) {
            SegmentInfo info;
            info.meta.frame = frame;
            if (frame % 3 != 0) info.peerAcked = frame * 10;
            const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data()) + offset;
            if (gathered && length > 1) {
                // One byte first carries the same packet: the message begins there.
                framer.Feed(offset, data, 1, info, sink);
                framer.Feed(offset + 1, data + 1, length - 1, info, sink);
            } else {
                framer.Feed(offset, data, length, info, sink);
            }
            ++frame;
        }
        framer.Finish(sink);
        return sink;
    };
    const Collect whole = run(false);
    const Collect gathered = run(true);
    EXPECT_EQ(whole.messages, gathered.messages);
    EXPECT_EQ(whole.resyncs, gathered.resyncs);
}

std::vector<SplitCase> Cases() {
    const std::string longLine = "STOR " + std::string(kMaxControlMessage + 10, 'x') + "\r\n";
    const std::string fullLine = std::string(kMaxControlMessage - 2, 'y') + "\r\n";
    return {
        {"Commands", FtpSide::kClient, "USER anonymous\r\nPASS x@y\r\nSYST\nPWD\r\n"},
        {"EmptyLines", FtpSide::kClient, "\n\r\n\nNOOP\r\n\n"},
        {"Replies", FtpSide::kServer, "220 ready\r\n331 Password\r\n230 ok\r\n"},
        {"MultiLineReply", FtpSide::kServer,
         "230-Welcome\r\n230-more\r\nplain line\r\n230 done\r\n226 Transfer complete\r\n"},
        {"MultiLineEndsOnBareCode", FtpSide::kServer, "211-Features\r\n MDTM\r\n211\r\n200 x\n"},
        {"NestedLookingReply", FtpSide::kServer, "150-a\r\n226-b\r\n150 end\r\n"},
        {"SideFromFirstReply", FtpSide::kUnknown, "220 hello\r\n230-x\r\n230 y\r\n"},
        {"SideFromFirstCommand", FtpSide::kUnknown, "USER a\r\n230-not a reply here\r\n"},
        {"ShortCodeLines", FtpSide::kServer, "22\r\n220\n2\n"},
        {"NoLineEndAtTheEnd", FtpSide::kClient, "LIST\r\nRETR partial"},
        {"LineLongerThanTheLimit", FtpSide::kClient, longLine + "QUIT\r\n"},
        {"LineAtTheLimit", FtpSide::kClient, fullLine + "QUIT\r\n"},
        {"LineOneOverTheLimit", FtpSide::kClient, "z" + fullLine + "QUIT\r\n"},
        {"AfterAHole", FtpSide::kClient, "ail.txt\r\nRETR b\r\n", true},
        {"AfterAHoleServer", FtpSide::kServer, "ore\r\n226 ok\r\n", true},
    };
}

INSTANTIATE_TEST_SUITE_P(Lines, FramerSplitTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ovahost

// One direction put back in order: what is handed on, and what is counted.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "stream/StreamReassembler.h"

namespace ovahost {
namespace {

class Collect : public IStreamConsumer {
public:
    void OnStreamBytes(std::uint64_t, const std::uint8_t* data, std::size_t length,
                       const SegmentInfo&) override {
        text.append(reinterpret_cast<const char*>(data), length);
    }
    void OnStreamGap(std::uint64_t offset, std::uint64_t length) override {
        text += "[gap " + std::to_string(offset) + "+" + std::to_string(length) + "]";
    }
    std::string text;
};

struct Piece {
    std::uint32_t seq;
    std::string bytes;
};

struct ReassemblyCase {
    std::string name;
    std::uint32_t syn;  // sequence number of the SYN
    std::vector<Piece> pieces;
    std::string expected;  // after Flush
    std::uint64_t retransmitted;
};
// Test names in listings, instead of the bytes of the row.
void PrintTo(const ReassemblyCase& c, std::ostream* os) { *os << c.name; }

class StreamReassemblerTest : public ::testing::TestWithParam<ReassemblyCase> {};

TEST_P(StreamReassemblerTest, HandsOnEachByteOnceInOrder) {
    StreamReassembler r;
    Collect out;
    r.OnSyn(GetParam().syn);
    for (const Piece& p : GetParam().pieces) {
        r.OnData(p.seq, reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size(), {},
                 out);
    }
    r.Flush(out);
    EXPECT_EQ(out.text, GetParam().expected);
    EXPECT_EQ(r.Counters().retransmittedBytes, GetParam().retransmitted);
    EXPECT_EQ(r.HeldBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamReassemblerTest,
    ::testing::Values(
        ReassemblyCase{"InOrder", 99, {{100, "ab"}, {102, "cd"}}, "abcd", 0},
        ReassemblyCase{"OverlapTrimmed", 99, {{100, "abc"}, {101, "bcde"}}, "abcde", 2},
        ReassemblyCase{"HeldSegmentsOverlapEachOther",
                       99,
                       {{104, "ef"}, {103, "def"}, {100, "abc"}},
                       "abcdef",
                       2},
        ReassemblyCase{
            "SameEarlySegmentTwice", 99, {{102, "c"}, {102, "c"}, {100, "ab"}}, "abc", 1},
        // Never seen before: dropped, but not counted as retransmitted.
        ReassemblyCase{"BeforeTheStartDropped", 99, {{95, "xxxxxab"}, {102, "c"}}, "abc", 0},
        ReassemblyCase{"WrapsAt32Bits", 0xFFFFFFFEu, {{0xFFFFFFFFu, "ab"}, {1, "cd"}}, "abcd", 0},
        // The bytes after the wrap come first, then those before it.
        ReassemblyCase{"OutOfOrderAcrossTheWrap",
                       0xFFFFFFF0u,
                       {{3, "tu"}, {0xFFFFFFF1u, "abcdefghijklmno"}, {0, "pqr"}},
                       "abcdefghijklmnopqrtu",
                       0},
        ReassemblyCase{"HoleLeftAtTheEndIsAGap", 99, {{100, "ab"}, {105, "f"}}, "ab[gap 2+3]f", 0}),
    [](const auto& info) { return info.param.name; });

// Data connections: each range is handed on at its own offset as it comes,
// however far beyond 4 GiB; holes are reported when acknowledged past or at
// the end, up to the FIN.
TEST(StreamReassemblerPositions, RangesLandAtTheirOffsetsBeyondFourGiB) {
    struct Ranges final : IStreamConsumer {
        void OnStreamBytes(std::uint64_t offset, const std::uint8_t*, std::size_t length,
                           const SegmentInfo&) override {
            bytes.emplace_back(offset, length);
        }
        void OnStreamGap(std::uint64_t offset, std::uint64_t length) override {
            gaps.emplace_back(offset, length);
        }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> bytes, gaps;
    } out;
    constexpr std::uint32_t kIsn = 3914442133u;
    const auto seq = [](std::uint64_t position) {
        return static_cast<std::uint32_t>(kIsn + 1 + position);
    };
    StreamReassembler r(Delivery::kAsTheyCome);
    r.OnSyn(kIsn);
    const std::string chunk(100, 'x');
    const auto* data = reinterpret_cast<const std::uint8_t*>(chunk.data());
    // Each step is under 2^31 from the highest position seen or acknowledged.
    for (const std::uint64_t at :
         {0ULL, 1500000000ULL, 3000000000ULL, 4500000000ULL, 4400000000ULL, 6000000000ULL}) {
        r.OnData(seq(at), data, chunk.size(), {}, out);
    }
    r.OnData(seq(6000000050ULL), data, chunk.size(), {}, out);  // half of it seen before
    r.OnAcked(*r.AckPosition(seq(6000000150ULL)), out);
    r.OnFin(seq(6500000000ULL));  // no ACK passed these: lost at the end
    r.Flush(out);
    using Range = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(out.bytes, (std::vector<Range>{{0, 100},
                                             {1500000000ULL, 100},
                                             {3000000000ULL, 100},
                                             {4500000000ULL, 100},
                                             {4400000000ULL, 100},
                                             {6000000000ULL, 100},
                                             {6000000100ULL, 50}}));
    EXPECT_EQ(out.gaps, (std::vector<Range>{{100, 1499999900ULL},
                                            {1500000100ULL, 1499999900ULL},
                                            {3000000100ULL, 1399999900ULL},
                                            {4400000100ULL, 99999900ULL},
                                            {4500000100ULL, 1499999900ULL},
                                            {6000000150ULL, 499999850ULL}}));
    EXPECT_EQ(r.Counters().retransmittedBytes, 50u);
    EXPECT_EQ(r.Counters().gapBytes, 6500000000ULL - 650);
}

TEST(StreamReassemblerLimits, HeldBytesStayUnderTheLimitBySkippingAGap) {
    StreamReassembler r;
    Collect out;
    r.OnSyn(0);
    const std::string chunk(1000, 'x');
    // Byte 1..1000 never arrives; everything after it is early.
    std::uint32_t seq = 1001;
    for (int i = 0; i < 300; ++i, seq += 1000) {
        r.OnData(seq, reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size(), {}, out);
        EXPECT_LE(r.HeldBytes(), kMaxHeldBytesPerDirection);
    }
    EXPECT_EQ(r.Counters().gaps, 1u);
    EXPECT_EQ(r.Counters().gapBytes, 1000u);
    r.Flush(out);
    EXPECT_EQ(r.DeliveredBytes(), 301000u);
    EXPECT_EQ(out.text.substr(0, 11), "[gap 0+1000");
}

TEST(StreamReassemblerLimits, ManyTinySegmentsAreBoundedToo) {
    StreamReassembler r;
    Collect out;
    r.OnSyn(0);
    for (std::uint32_t i = 0; i < 5 * kMaxHeldSegmentsPerDirection; ++i) {
        r.OnData(3 + 2 * i, reinterpret_cast<const std::uint8_t*>("y"), 1, {}, out);
        EXPECT_LE(r.HeldSegments(), kMaxHeldSegmentsPerDirection);
    }
}

}  // namespace
}  // namespace ovahost

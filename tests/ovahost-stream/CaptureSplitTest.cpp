// ovahost over whole captures: files given together are one capture, and a
// stray SYN or a far-off timestamp amid a transfer costs nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "RunProcess.h"
#include "StreamTestSupport.h"

namespace ovahost::test {
namespace {

using ova::test::kSyn;
using ova::test::PcapWriter;

const std::string kOvahost = std::string(OVA_BINARY_DIR) + "/bin/ovahost";

// A passive download whose command line and data are cut across `p`'s
// packets; `anomaly` runs while the data flows.
void Download(PcapWriter& p, const std::function<void(PcapWriter&)>& anomaly) {
    Conversation control(p, {"10.0.0.1", 40000}, {"10.0.0.2", 21});
    control.B("220 ready\r\n");
    control.A("PASV\r\n");
    control.B("227 Entering Passive Mode (10,0,0,2,195,80).\r\n");
    Conversation data(p, {"10.0.0.1", 41000}, {"10.0.0.2", 50000});
    control.A("RETR rep");
    control.A("ort.txt\r\n");
    control.B("150 Opening BINARY mode data connection (12 bytes).\r\n");
    data.B("hello ");
    anomaly(p);
    data.B("world!");
    data.Close();
    control.B("226 Transfer complete.\r\n");
    control.A("QUIT\r\n");
    control.B("221 bye\r\n");
    control.Close();
}

std::vector<nlohmann::json> RunOvahost(const std::vector<std::string>& args) {
    const ova::test::ProcessResult r = ova::test::RunProcess(kOvahost, args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// The capture file `bytes` cut before its packet `at` (0-based) into two.
void SplitCapture(const std::vector<std::uint8_t>& bytes, std::size_t at, const std::string& a,
                  const std::string& b) {
    std::size_t offset = 24;  // the file header
    for (std::size_t i = 0; i < at; ++i) {
        std::uint32_t captured = 0;
        std::memcpy(&captured, bytes.data() + offset + 8, 4);
        offset += 16 + captured;
    }
    const std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + offset);
    std::vector<std::uint8_t> second(bytes.begin(), bytes.begin() + 24);
    second.insert(second.end(), bytes.begin() + offset, bytes.end());
    for (const auto& [path, part] : {std::pair{a, first}, std::pair{b, second}}) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(part.data(), 1, part.size(), file);
        std::fclose(file);
    }
}

struct SplitCase {
    std::string name;
    std::size_t splitBefore;  // the first packet of the second file, 0-based
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class CaptureSplitTest : public ::testing::TestWithParam<SplitCase> {};

// Every message and transfer of the whole, with the same frame numbers taken
// per file ("file" names the second file, frames count from its start).
TEST_P(CaptureSplitTest, TwoFilesGiveTheOutputOfTheWhole) {
    PcapWriter pcap;
    Download(pcap, [](PcapWriter&) {});
    const std::string whole = ScratchPath("-whole.pcap");
    const std::string a = ScratchPath("-a.pcap");
    const std::string b = ScratchPath("-b.pcap");
    pcap.Save(whole);
    SplitCapture(pcap.Bytes(), GetParam().splitBefore, a, b);
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"-q", "-F", "jsonl"},
          std::vector<std::string>{"-q", "-F", "jsonl", "--transfers"}}) {
        std::vector<std::string> wholeArgs = mode, splitArgs = mode;
        wholeArgs.push_back(whole);
        splitArgs.insert(splitArgs.end(), {a, b});
        std::vector<nlohmann::json> want = RunOvahost(wholeArgs);
        const std::vector<nlohmann::json> got = RunOvahost(splitArgs);
        ASSERT_FALSE(want.empty());
        for (nlohmann::json& line : want) {
            const std::uint64_t frame = line["frame"];
            const bool second = frame > GetParam().splitBefore;
            line["file"] = second ? b : a;
            if (second) line["frame"] = frame - GetParam().splitBefore;
        }
        EXPECT_EQ(got, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureSplitTest,
                         ::testing::Values(SplitCase{"BetweenTheHalvesOfACommandLine", 10},
                                           SplitCase{"InsideTheDataConnection", 13},
                                           SplitCase{"BeforeTheFinalReply", 17}),
                         [](const auto& info) { return info.param.name; });

struct AnomalyCase {
    std::string name;
    std::function<void(PcapWriter&)> anomaly;
};
void PrintTo(const AnomalyCase& c, std::ostream* os) { *os << c.name; }

class TransferAnomalyTest : public ::testing::TestWithParam<AnomalyCase> {};

TEST_P(TransferAnomalyTest, LosesNoMessageOrTransfer) {
    PcapWriter clean;
    Download(clean, [](PcapWriter&) {});
    PcapWriter odd;
    Download(odd, GetParam().anomaly);
    const std::string cleanPath = ScratchPath("-clean.pcap");
    const std::string oddPath = ScratchPath("-odd.pcap");
    clean.Save(cleanPath);
    odd.Save(oddPath);
    const std::vector<nlohmann::json> transfers =
        RunOvahost({"-q", "-F", "jsonl", "--transfers", oddPath});
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]["filename"], "report.txt");
    EXPECT_EQ(transfers[0]["seen"], 12);
    EXPECT_EQ(transfers[0]["missing"], 0);
    EXPECT_EQ(transfers[0]["completed"], true);
    EXPECT_EQ(transfers[0]["agree"], true);
    // The same messages as without the anomaly (frames aside: it adds a packet).
    std::vector<nlohmann::json> want = RunOvahost({"-q", "-F", "jsonl", cleanPath});
    std::vector<nlohmann::json> got = RunOvahost({"-q", "-F", "jsonl", oddPath});
    for (auto* lines : {&want, &got}) {
        for (nlohmann::json& line : *lines) line.erase("frame"), line.erase("time");
    }
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Captures, TransferAnomalyTest,
    ::testing::Values(
        AnomalyCase{"SpoofedSynOnTheControlConnection",
                    [](PcapWriter& p) {
                        p.Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 21}, 4242, 0, kSyn);
                    }},
        AnomalyCase{"SpoofedSynOnTheDataConnection",
                    [](PcapWriter& p) {
                        p.Tcp({"10.0.0.2", 50000}, {"10.0.0.1", 41000}, 4242, 0, kSyn);
                    }},
        AnomalyCase{"OnePacketDatedFourHundredYearsAhead",
                    [](PcapWriter& p) {
                        const std::int64_t now = p.Seconds();
                        p.SetTime(now + 400LL * 365 * 24 * 3600);
                        p.Tcp({"10.9.9.9", 1111}, {"10.9.9.8", 80}, 1, 1, ova::test::kAck);
                        p.SetTime(now + 1);
                    }}),
    [](const auto& info) { return info.param.name; });

// A RETR of more than 6 GB of which five segments were captured, at offsets up
// to beyond 2^32 (each within 2^31 of the highest position seen or
// acknowledged): every captured byte counts as seen, the rest up to the FIN as
// missing.
TEST(TransferAnomalyTest, SixGigabyteTransferOfAHandfulOfSegments) {
    PcapWriter p;
    Conversation control(p, {"10.0.0.1", 40000}, {"10.0.0.2", 21});
    control.B("220 ready\r\n");
    control.A("PASV\r\n");
    control.B("227 Entering Passive Mode (10,0,0,2,195,80).\r\n");
    constexpr std::uint32_t kIsn = 3914442133u;
    const ova::test::PcapEndpoint client{"10.0.0.1", 41000}, server{"10.0.0.2", 50000};
    p.Tcp(client, server, 500, 0, kSyn);
    p.Tcp(server, client, kIsn, 501, kSyn | ova::test::kAck);
    p.Tcp(client, server, 501, kIsn + 1, ova::test::kAck);
    control.A("RETR big.bin\r\n");
    control.B("150 Opening BINARY mode data connection (6200000000 bytes).\r\n");
    const std::string chunk(1000, 'z');
    const auto seq = [](std::uint64_t at) { return static_cast<std::uint32_t>(kIsn + 1 + at); };
    for (const std::uint64_t at :
         {0ULL, 1500000000ULL, 3000000000ULL, 4500000000ULL, 6000000000ULL}) {
        p.Tcp(client, server, 501, seq(at), ova::test::kAck);  // the client had all before `at`
        p.Tcp(server, client, seq(at), 501, ova::test::kAck | ova::test::kPsh, chunk);
    }
    p.Tcp(server, client, seq(6200000000ULL), 501, ova::test::kFin | ova::test::kAck);
    p.Tcp(client, server, 501, seq(6200000000ULL) + 1, ova::test::kFin | ova::test::kAck);
    control.B("226 Transfer complete.\r\n");
    control.Close();
    const std::string path = ScratchPath(".pcap");
    p.Save(path);
    const std::vector<nlohmann::json> transfers =
        RunOvahost({"-q", "-F", "jsonl", "--transfers", path});
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]["announced"], 6200000000ULL);
    EXPECT_EQ(transfers[0]["seen"], 5000);
    EXPECT_EQ(transfers[0]["missing"], 6200000000ULL - 5000);
    EXPECT_EQ(transfers[0]["completed"], true);
    EXPECT_EQ(transfers[0]["agree"], false);
}

// "SITE HELP RETR passwd" whose first ten bytes the capture lacks: no RETR, no
// transfer; the skipped line tail is counted and placed in the summary.
TEST(TransferAnomalyTest, SiteHelpRetrPasswdWithoutItsFirstTenBytesIsNoTransfer) {
    PcapWriter p;
    Conversation control(p, {"10.0.0.1", 40000}, {"10.0.0.2", 21});  // 1-3
    control.B("220 ready\r\n");                                      // 4
    control.A("USER a\r\n");                                         // 5
    control.B("331 ok\r\n");                                         // 6
    const std::string path = ScratchPath(".pcap");
    // "SITE HELP " (10 bytes) is not in the capture; the server acknowledges it.
    p.Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 21}, 101 + 8 + 10, 901 + 11 + 8,
          ova::test::kAck | ova::test::kPsh, "RETR passwd\r\n");  // 7
    p.Tcp({"10.0.0.2", 21}, {"10.0.0.1", 40000}, 901 + 11 + 8, 101 + 8 + 10 + 13,
          ova::test::kAck | ova::test::kPsh, "214 help\r\n");  // 8
    p.Save(path);
    const ova::test::ProcessResult r =
        ova::test::RunProcess(kOvahost, {"-F", "jsonl", "--transfers", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("10 bytes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 line tail after a gap skipped (13 bytes at 7 (13))"), std::string::npos)
        << r.err;
    const ova::test::ProcessResult messages = ova::test::RunProcess(kOvahost, {"-q", path});
    EXPECT_EQ(messages.out.find("RETR"), std::string::npos) << messages.out;
}

}  // namespace
}  // namespace ovahost::test

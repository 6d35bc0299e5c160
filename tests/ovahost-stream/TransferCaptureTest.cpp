// ovahost --transfers over the bundled sample and the shared real captures:
// the transfers that the recordings hold, with their file names and byte
// counts as tcpdump shows them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kOvahost = fs::path(OVA_BINARY_DIR) / "bin" / "ovahost";
const fs::path kSample = fs::path(OVA_SOURCE_DIR) / "samples" / "ftp-sample" / "ftp-sample.pcap";
const fs::path kShared = OVA_SHARED_CAPTURES_DIR;

std::string RunOvahost(const std::string& arguments) {
    const std::string command = "'" + kOvahost.string() + "' -q " + arguments + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << out;
    return out;
}

std::vector<nlohmann::json> TransfersOf(const fs::path& capture) {
    std::vector<nlohmann::json> records;
    const std::string out = RunOvahost("--transfers -F jsonl '" + capture.string() + "'");
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        if (!line.empty()) records.push_back(nlohmann::json::parse(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return records;
}

struct Transfer {
    std::string command;
    std::optional<std::string> fileName;
    std::optional<std::uint64_t> announced;
    std::uint64_t seen;
    std::string matched;
    std::string mode;
};

struct CaptureCase {
    std::string name;
    std::string capture;  // under the shared folder; empty: the bundled sample
    std::vector<Transfer> transfers;
};
// Test names in listings, instead of the bytes of the row.
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

const std::vector<CaptureCase> kCases = {
    {"BundledSample",
     "",
     {{"RETR", "read me.txt", 44, 44, "passive-endpoint", "passive"},
      {"STOR", "upload.txt", std::nullopt, 40, "port-endpoint", "active"},
      {"RETR", "data.bin", 400, 400, "port-endpoint", "active"},
      {"LIST", std::nullopt, std::nullopt, 68, "passive-endpoint", "passive"}}},
    {"SuricataActive",
     "suricata/filestore-ftp-active-mode.pcap",
     {{"RETR", "index.html", 39, 39, "port-session-id", "active"}}},
    {"SuricataPassive",
     "suricata/filestore-ftp-passive-mode.pcap",
     {{"RETR", "index.html", 39, 39, "passive-endpoint", "passive"}}},
    {"SuricataEveFtpData",
     "suricata/output-eve-ftp-data.pcap",
     {{"NLST", std::nullopt, std::nullopt, 10, "port-session-id", "active"},
      {"RETR", "temp.txt", 1164, 1164, "port-session-id", "active"}}},
    // IPv6 with EPSV and EPRT: the host reads the port of the 229 and the endpoint of the EPRT.
    {"ZeekIpv6",
     "zeek/ipv6.pcap",
     {{"LIST", std::nullopt, std::nullopt, 342, "passive-endpoint", "passive"},
      {"NLST", std::nullopt, std::nullopt, 43, "passive-endpoint", "passive"},
      {"RETR", "robots.txt", 77, 77, "passive-endpoint", "passive"},
      {"RETR", "robots.txt", 77, 77, "port-endpoint", "active"},
      {"LIST", std::nullopt, std::nullopt, 342, "port-endpoint", "active"}}},
    {"SuricataIpv6AllCommands",
     "suricata/firewall--ruletype-firewall-117-ftp-all-data-ipv6.pcap",
     {{"STOR", "all-data-ipv6-passive-stor-appe.txt", std::nullopt, 83, "passive-endpoint",
       "passive"},
      {"APPE", "all-data-ipv6-passive-stor-appe.txt", std::nullopt, 44, "passive-endpoint",
       "passive"},
      {"STOU", "all-data-ipv6-passive-stou.txt", std::nullopt, 44, "passive-endpoint", "passive"},
      {"LIST", std::nullopt, std::nullopt, 2113, "passive-endpoint", "passive"},
      {"NLST", std::nullopt, std::nullopt, 848, "passive-endpoint", "passive"},
      {"MLSD", std::nullopt, std::nullopt, 2511, "passive-endpoint", "passive"},
      {"RETR", "index.html", std::nullopt, 39, "passive-endpoint", "passive"},
      {"STOR", "all-data-ipv6-active-stor-appe.txt", std::nullopt, 83, "port-endpoint", "active"},
      {"APPE", "all-data-ipv6-active-stor-appe.txt", std::nullopt, 44, "port-endpoint", "active"},
      {"STOU", "all-data-ipv6-active-stou.txt", std::nullopt, 44, "port-endpoint", "active"},
      {"LIST", std::nullopt, std::nullopt, 2208, "port-endpoint", "active"},
      {"NLST", std::nullopt, std::nullopt, 888, "port-endpoint", "active"},
      {"MLSD", std::nullopt, std::nullopt, 2623, "port-endpoint", "active"},
      {"RETR", "index.html", std::nullopt, 39, "port-endpoint", "active"}}},
};

class TransferCaptureTest : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(TransferCaptureTest, ReportsEveryTransferWithNameAndByteCount) {
    const CaptureCase& c = GetParam();
    const fs::path capture = c.capture.empty() ? kSample : kShared / c.capture;
    if (!fs::exists(capture)) GTEST_SKIP() << capture << " is not present";
    if (!fs::exists(kOvahost)) GTEST_SKIP() << "ovahost is not built";
    const std::vector<nlohmann::json> got = TransfersOf(capture);
    ASSERT_EQ(got.size(), c.transfers.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].dump());
        const Transfer& want = c.transfers[i];
        EXPECT_EQ(got[i]["command"], want.command);
        if (want.fileName) {
            EXPECT_EQ(got[i]["filename"], *want.fileName);
        } else {
            EXPECT_TRUE(got[i]["filename"].is_null());
        }
        if (want.announced) {
            EXPECT_EQ(got[i]["announced"], *want.announced);
            EXPECT_EQ(got[i]["agree"], want.seen == *want.announced);
        } else {
            EXPECT_TRUE(got[i]["announced"].is_null());
        }
        EXPECT_EQ(got[i]["seen"], want.seen);
        EXPECT_EQ(got[i]["matched"], want.matched);
        EXPECT_EQ(got[i]["mode"], want.mode);
        EXPECT_EQ(got[i]["completed"], true);
        EXPECT_EQ(got[i]["reply"], 226);
        EXPECT_FALSE(got[i]["data"].is_null());
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, TransferCaptureTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(TransferCaptureText, SampleTableNamesEachTransfer) {
    if (!fs::exists(kSample) || !fs::exists(kOvahost)) GTEST_SKIP() << "sample or ovahost missing";
    const std::string out = RunOvahost("--transfers '" + kSample.string() + "'");
    const std::vector<std::string> rows = {
        "passive passive-endpoint RETR 44        44        yes yes   \"read me.txt\"",
        "active  port-endpoint    STOR -         40        yes -     \"upload.txt\"",
        "active  port-endpoint    RETR 400       400       yes yes   \"data.bin\"",
        "passive passive-endpoint LIST -         68        yes -     -",
    };
    std::size_t at = out.find("MATCHED");
    ASSERT_NE(at, std::string::npos) << out;
    for (const std::string& row : rows) {
        at = out.find(row, at);
        EXPECT_NE(at, std::string::npos) << row << "\nin\n" << out;
    }
}

// Data connections are counted, not decoded: no message of the sample comes
// from a data connection, and --segments still reads every payload on a
// bound port as a message.
TEST(TransferCaptureText, DataConnectionsAreNotDecodedAsControlText) {
    const fs::path capture = kShared / "suricata/filestore-ftp-active-mode.pcap";
    if (!fs::exists(capture) || !fs::exists(kOvahost)) GTEST_SKIP() << "capture or ovahost missing";
    const std::string reassembled = RunOvahost("-F jsonl '" + capture.string() + "'");
    const std::string segments = RunOvahost("--segments -F jsonl '" + capture.string() + "'");
    EXPECT_EQ(reassembled.find(":20\""), std::string::npos) << reassembled;
    EXPECT_NE(segments.find(":20\""), std::string::npos) << segments;
}

}  // namespace

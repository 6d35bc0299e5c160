// ovahost --commands over the shared real captures: -F zeek against the rows
// of Zeek's own ftp.log baselines (written down in zeek-ftp-log/, with every
// row that differs explained there), and the commands, arguments, reply codes
// and data-channel ports that Suricata's eve ftp events expect in its suite.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "sessions/SessionRecords.h"

namespace ovahost::test {
namespace {

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::vector<std::vector<std::string>> Rows(const std::string& log) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') rows.push_back(Fields(line));
    }
    return rows;
}

struct ZeekCase {
    std::string capture;      // under zeek/, without ".pcap"; its expected rows in zeek-ftp-log/
    std::string addCommands;  // what the baseline's script adds to FTP::logged_commands
    bool capturePassword;     // FTP::default_capture_password = T
};
void PrintTo(const ZeekCase& c, std::ostream* os) { *os << c.capture; }

class ZeekBaselineTest : public ::testing::TestWithParam<ZeekCase> {};

TEST_P(ZeekBaselineTest, RowsAreZeeksButForUidsAndMaskedTimes) {
    const ZeekCase& c = GetParam();
    const fs::path capture = SharedCaptures() / "zeek" / (c.capture + ".pcap");
    if (!fs::exists(capture)) GTEST_SKIP() << capture << " is absent";
    std::vector<std::string> args = {"-q", "--commands", "-F", "zeek"};
    if (!c.addCommands.empty()) args.insert(args.end(), {"--zeek-commands", c.addCommands});
    if (c.capturePassword) args.push_back("--show-passwords");
    args.push_back(capture.string());
    const ova::test::ProcessResult run = RunOvahost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("#separator \\x09\n#set_separator\t,\n#empty_field\t(empty)\n"
                            "#unset_field\t-\n#path\tftp\n#open\t",
                            0),
              0u)
        << run.out;

    const auto expected = Rows(ova::test::ReadWholeFile(
        (fs::path(OVA_ZEEK_EXPECTED_DIR) / (c.capture + ".log")).string()));
    const auto actual = Rows(run.out);
    ASSERT_EQ(actual.size(), expected.size()) << run.out;
    constexpr std::size_t kUid = 1, kFuid = 18;
    for (std::size_t row = 0; row < expected.size(); ++row) {
        ASSERT_EQ(actual[row].size(), 19u) << "row " << row + 1;
        for (std::size_t field = 0; field < 19; ++field) {
            if (field == kUid || field == kFuid) continue;
            if (field == 0 && expected[row][0] == "XXXXXXXXXX.XXXXXX") continue;
            EXPECT_EQ(actual[row][field], expected[row][field])
                << "row " << row + 1 << " field " << field + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Baselines, ZeekBaselineTest,
    ::testing::Values(ZeekCase{"ipv6", "", false}, ZeekCase{"ftp-auth-tls", "<init>,AUTH", false},
                      ZeekCase{"ipv6-multiline-reply", "<init>,USER,PASS", false},
                      ZeekCase{"ipv6-retr-samba", "USER,PASS,RETR", false},
                      ZeekCase{"ftp-invalid-reply-code", "USER,PASS,SYST,QUIT", false},
                      ZeekCase{"ftp-missing-reply-code", "USER,PASS,SYST,QUIT", false},
                      ZeekCase{"ftp-missing-space-after-reply-code", "USER,PASS,SYST,QUIT", false},
                      ZeekCase{"ftp-password-pass-command", "USER,PASS,SYST,QUIT", true},
                      ZeekCase{"fake-long-commands", "USER,SYST", false},
                      ZeekCase{"fake-server-delays-all", "USER,SYST", false}),
    [](const auto& info) {
        std::string name = info.param.capture;
        for (char& ch : name) {
            if (ch == '-') ch = '_';
        }
        return name;
    });

// One eve ftp (or ftp_data) event that Suricata's test.yaml expects.
struct EveExpectation {
    std::string command;
    std::optional<std::string> arg;  // the file name for ftp_data events
    std::optional<int> replyCode;
    std::optional<int> dynamicPort;           // of the data channel the command set up or used
    std::optional<std::uint16_t> clientPort;  // src_port where the test tells sessions apart
};

struct SuricataCase {
    std::string name;
    std::string capture;  // under suricata/
    std::vector<EveExpectation> expected;
    std::size_t records = 0;  // 0: not checked
};
void PrintTo(const SuricataCase& c, std::ostream* os) { *os << c.name; }

bool Matches(const nlohmann::json& r, const EveExpectation& e) {
    if (r["command"] != e.command) return false;
    if (e.arg && r["arg"] != *e.arg) return false;
    if (e.replyCode && r["reply_code"] != *e.replyCode) return false;
    if (e.dynamicPort) {
        if (!r["data_channel"].is_object()) return false;
        const std::string resp = r["data_channel"]["resp"];
        if (resp.substr(resp.rfind(':') + 1) != std::to_string(*e.dynamicPort)) return false;
    }
    if (e.clientPort) {
        const std::string client = r["client"];
        if (client.substr(client.rfind(':') + 1) != std::to_string(*e.clientPort)) return false;
    }
    return true;
}

class SuricataEveTest : public ::testing::TestWithParam<SuricataCase> {};

TEST_P(SuricataEveTest, CommandsRepliesAndPortsAreTheSuitesOnes) {
    const SuricataCase& c = GetParam();
    const fs::path capture = SharedCaptures() / "suricata" / c.capture;
    if (!fs::exists(capture)) GTEST_SKIP() << capture << " is absent";
    const std::vector<nlohmann::json> records = RecordsOf(capture.string(), "--commands");
    for (const EveExpectation& e : c.expected) {
        std::size_t found = 0;
        for (const nlohmann::json& r : records) found += Matches(r, e) ? 1 : 0;
        EXPECT_EQ(found, 1u) << e.command << " " << e.arg.value_or("") << " "
                             << e.dynamicPort.value_or(0);
    }
    if (c.records != 0) {
        EXPECT_EQ(records.size(), c.records);
    }
}

const std::string kLongArgument(4091, 'A');

INSTANTIATE_TEST_SUITE_P(
    Suite, SuricataEveTest,
    ::testing::Values(
        SuricataCase{
            "FtpEpsv", "ftp-epsv.pcap", {{"EPSV", std::nullopt, 229, 58612, std::nullopt}}},
        SuricataCase{
            "FtpBounce",
            "ftp--ftp-bounce.pcap",
            {{"PORT", std::nullopt, 200, 59549, 33112}, {"PORT", std::nullopt, 200, 80, 58316}}},
        SuricataCase{"ActiveDynamicPort",
                     "detect-ftp--ftp-active-dynamic_port-02.pcap",
                     {{"EPRT", std::nullopt, 200, 34325, std::nullopt}}},
        SuricataCase{"PassiveDynamicPort",
                     "detect-ftp--ftp-passive-dynamic_port-02.pcap",
                     {{"PASV", std::nullopt, 227, 47373, std::nullopt}}},
        SuricataCase{"TooLongCommand",
                     "ftp--ftp-too-long-command.pcap",
                     {{"RETR", "index.html", std::nullopt, std::nullopt, std::nullopt}}},
        SuricataCase{"EveFtpData",
                     "output-eve-ftp-data.pcap",
                     {{"RETR", "temp.txt", 226, std::nullopt, std::nullopt},
                      {"NLST", std::nullopt, 226, std::nullopt, std::nullopt}}},
        SuricataCase{"DownloadPassive",
                     "ftp--ftp-download-passive.pcap",
                     {{"USER", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                      {"RETR", "index.html", std::nullopt, std::nullopt, std::nullopt}}},
        SuricataCase{"UploadActive",
                     "ftp--ftp-upload-active.pcap",
                     {{"USER", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                      {"STOR", "index.html", std::nullopt, std::nullopt, std::nullopt}}},
        SuricataCase{
            "AllDataIpv6",
            "firewall--ruletype-firewall-117-ftp-all-data-ipv6.pcap",
            {{"APPE", "all-data-ipv6-passive-stor-appe.txt", std::nullopt, std::nullopt,
              std::nullopt},
             {"APPE", "all-data-ipv6-active-stor-appe.txt", std::nullopt, std::nullopt,
              std::nullopt},
             {"STOU", "all-data-ipv6-passive-stou.txt", std::nullopt, std::nullopt, std::nullopt},
             {"STOU", "all-data-ipv6-active-stou.txt", std::nullopt, std::nullopt, std::nullopt}}},
        // USER, PASS, PORT, RETR, CWD, QUIT and the connection's opening (the greeting).
        SuricataCase{"RetrBypassBaseline",
                     "ftp-retr-bypass-baseline.pcap",
                     {{"RETR", std::nullopt, 226, std::nullopt, std::nullopt},
                      {"CWD", std::nullopt, 250, std::nullopt, std::nullopt}},
                     7}),
    [](const auto& info) { return info.param.name; });

// The 4 KiB RETR line that Suricata cuts (its command_data of 4091 bytes) is
// one command here, whole, and the RETR after it the next one.
TEST(SuricataEve, TheTooLongCommandIsOneCommandWhole) {
    const fs::path capture = SharedCaptures() / "suricata" / "ftp--ftp-too-long-command.pcap";
    if (!fs::exists(capture)) GTEST_SKIP() << capture << " is absent";
    std::vector<nlohmann::json> retr;
    for (const nlohmann::json& r : RecordsOf(capture.string(), "--commands")) {
        if (r["command"] == "RETR") retr.push_back(r);
    }
    ASSERT_EQ(retr.size(), 2u);
    const std::string arg = retr[0]["arg"];
    EXPECT_GT(arg.size(), kLongArgument.size());
    EXPECT_EQ(arg.substr(0, kLongArgument.size()), kLongArgument);
    EXPECT_EQ(retr[1]["arg"], "index.html");
}

// Zeek's bruteforce trace: one failed login per connection, from one host.
// The host's fifth failure and each later one are repeated.
TEST(ZeekBruteforce, TheHostsFailuresFromTheThresholdOnAreRepeated) {
    const fs::path capture = SharedCaptures() / "zeek" / "bruteforce.pcap";
    if (!fs::exists(capture)) GTEST_SKIP() << capture << " is absent";
    const std::vector<nlohmann::json> sessions = RecordsOf(capture.string(), "--sessions");
    ASSERT_GT(sessions.size(), kFailedLoginThreshold);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_EQ(sessions[i]["logins"]["failed"], 1) << "session " << i + 1;
        EXPECT_EQ(sessions[i]["anomalies"].contains("repeated-failed-logins"),
                  i + 1 >= kFailedLoginThreshold)
            << "session " << i + 1;
    }
}

}  // namespace
}  // namespace ovahost::test

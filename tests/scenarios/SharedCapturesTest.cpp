// ovahost over the real captures of other projects' test suites, when they
// sit beside the repository: every one runs cleanly, and facts that a reader
// can check in a capture hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

namespace fs = std::filesystem;

const std::string kOvahost = std::string(OVA_BINARY_DIR) + "/bin/ovahost";
const fs::path kCaptures = OVA_SHARED_CAPTURES_DIR;

std::vector<nlohmann::json> Messages(const fs::path& capture, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-q", "--format", "jsonl"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(capture.string());
    const ova::test::ProcessResult r = ova::test::RunProcess(kOvahost, args);
    EXPECT_EQ(r.status, 0) << capture << ": " << r.err;
    std::vector<nlohmann::json> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

#define SKIP_WITHOUT_CAPTURES() \
    if (!fs::is_directory(kCaptures)) GTEST_SKIP() << kCaptures << " absent"

TEST(SharedCaptures, EveryCaptureRunsWithoutError) {
    SKIP_WITHOUT_CAPTURES();
    int seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kCaptures)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".pcap" && ext != ".pcapng") continue;
        ++seen;
        for (const std::vector<std::string>& mode :
             {std::vector<std::string>{}, std::vector<std::string>{"--segments", "--display"}}) {
            std::vector<std::string> args = mode;
            args.push_back(entry.path().string());
            const ova::test::ProcessResult r = ova::test::RunProcess(kOvahost, args);
            EXPECT_EQ(r.status, 0) << entry.path() << ": " << r.err;
            EXPECT_EQ(r.err.find("malformed packet,"), std::string::npos);
            EXPECT_NE(r.err.find("0 malformed packets"), std::string::npos)
                << entry.path() << ": " << r.err;
            EXPECT_FALSE(r.out.empty()) << entry.path();
        }
    }
    EXPECT_GT(seen, 0);
}

TEST(SharedCaptures, AllFiveHundredPortCommandsWithTheirEndpoints) {
    SKIP_WITHOUT_CAPTURES();
    const auto messages = Messages(kCaptures / "zeek/ftp-many-port-expected.pcap");
    int ports = 0;
    for (const auto& m : messages) {
        if (m["event"] != "PORT") continue;
        ++ports;
        EXPECT_EQ(m["dst"].get<std::string>().substr(m["dst"].get<std::string>().rfind(':')),
                  ":21");
        const auto& a = m["attributes"];
        EXPECT_TRUE(a.contains("ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_ADDR")) << m;
        EXPECT_TRUE(a.contains("ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_PORT")) << m;
        EXPECT_TRUE(a.contains("ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_ADDR")) << m;
        EXPECT_TRUE(a.contains("ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID")) << m;
    }
    EXPECT_EQ(ports, 500);
}

TEST(SharedCaptures, Ipv6SessionsAreClassified) {
    SKIP_WITHOUT_CAPTURES();
    for (const char* name :
         {"zeek/ipv6.pcap", "zeek/ipv6-multiline-reply.pcap", "zeek/ipv6-retr-samba.pcap",
          "suricata/firewall--ruletype-firewall-117-ftp-all-data-ipv6.pcap"}) {
        int classified = 0;
        for (const auto& m : Messages(kCaptures / name, {"--segments"})) {
            EXPECT_EQ(m["src"].get<std::string>().rfind('[', 0), 0u) << name << m;
            EXPECT_FALSE(m["attributes"].contains("ATTR_ID_GPRS_IP_DEST_ADDRESS"));
            if (!m["event"].is_null()) ++classified;
        }
        EXPECT_GT(classified, 3) << name;
    }
    bool sawUser = false;
    for (const auto& m : Messages(kCaptures / "zeek/ipv6.pcap", {"--segments"})) {
        sawUser |= m["event"] == "USER";
    }
    EXPECT_TRUE(sawUser);
}

TEST(SharedCaptures, TheBsdLoopbackCaptureIsRead) {
    SKIP_WITHOUT_CAPTURES();
    const auto messages = Messages(kCaptures / "suricata/detect-ftp--ftp-mode-02.pcap");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front()["src"], "127.0.0.1:21");
    EXPECT_EQ(messages.front()["event"], "220");
    bool sawUser = false;
    for (const auto& m : messages) sawUser |= m["event"] == "USER";
    EXPECT_TRUE(sawUser);
}

}  // namespace

// ovahost over the bundled sample, against the output committed beside it in
// samples/ftp-sample/expected. The capture's times are those of the recording,
// so the output is stable. OVA_UPDATE_EXPECTED=1 rewrites the files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RunProcess.h"

namespace {

const std::string kOvahost = std::string(OVA_BINARY_DIR) + "/bin/ovahost";
const std::string kSampleDir = std::string(OVA_SOURCE_DIR) + "/samples/ftp-sample";
const std::string kSample = kSampleDir + "/ftp-sample.pcap";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct SampleRow {
    std::string name;
    std::vector<std::string> args;
    std::string expectedFile;
};

void PrintTo(const SampleRow& row, std::ostream* os) { *os << row.name; }

class SampleScenario : public ::testing::TestWithParam<SampleRow> {};

TEST_P(SampleScenario, MatchesTheCommittedOutput) {
    std::vector<std::string> args = GetParam().args;
    args.push_back("-q");
    args.push_back(kSample);
    const ova::test::ProcessResult r = ova::test::RunProcess(kOvahost, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::string path = kSampleDir + "/expected/" + GetParam().expectedFile;
    if (std::getenv("OVA_UPDATE_EXPECTED") != nullptr) {
        std::ofstream(path, std::ios::binary) << r.out;
    }
    EXPECT_EQ(r.out, ova::test::ReadWholeFile(path)) << "ovahost " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SampleScenario,
    ::testing::Values(
        SampleRow{"Text", {}, "messages.txt"},
        SampleRow{"Jsonl", {"--format", "jsonl"}, "messages.jsonl"},
        SampleRow{"TextDisplay", {"--display"}, "messages-display.txt"},
        SampleRow{"JsonlDisplay", {"--format", "jsonl", "--display"}, "messages-display.jsonl"},
        // Every message of the sample sits in one segment of its
        // own, so one message per payload gives the same output.
        SampleRow{"TextSegments", {"--segments"}, "messages.txt"}),
    [](const auto& info) { return info.param.name; });

// Facts of the recording (record.sh) that the output must show, whatever the
// formatting: the events of each session and what they carried.
TEST(SampleFacts, TheRecordedDialogueIsThere) {
    const ova::test::ProcessResult r =
        ova::test::RunProcess(kOvahost, {"-q", "--format", "jsonl", kSample});
    ASSERT_EQ(r.status, 0) << r.err;
    std::multiset<std::string> events;
    std::set<std::string> files;
    std::set<std::int64_t> sizes;
    int ports = 0, passives = 0;
    for (const std::string& line : Lines(r.out)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        EXPECT_EQ(j["src"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
        if (j["event"].is_null()) continue;
        const std::string event = j["event"];
        events.insert(event);
        const auto& a = j["attributes"];
        if (a.contains("ATTR_ID_OVELA_Task_FTP_File_Name")) {
            files.insert(a["ATTR_ID_OVELA_Task_FTP_File_Name"].get<std::string>());
        }
        if (a.contains("ATTR_ID_FTP_Indicated_Content_Length")) {
            sizes.insert(a["ATTR_ID_FTP_Indicated_Content_Length"].get<std::int64_t>());
        }
        if (event == "PORT") {
            ++ports;
            EXPECT_EQ(a["ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_ADDR"], 0x7F000001);
            const int port = a["ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_PORT"];
            EXPECT_GE(port, 41000);
            EXPECT_LE(port, 41009);
            EXPECT_TRUE(a.contains("ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID"));
        }
        if (event == "227") {
            ++passives;
            const int port = a["ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_PORT"];
            EXPECT_GE(port, 40000);
            EXPECT_LE(port, 40009);
        }
    }
    EXPECT_EQ(ports, 2);
    EXPECT_EQ(passives, 3);
    EXPECT_EQ(files, (std::set<std::string>{"read me.txt", "upload.txt", "data.bin"}));
    EXPECT_TRUE(sizes.contains(44));   // "read me.txt"
    EXPECT_TRUE(sizes.contains(400));  // data.bin
    for (const char* event : {"USER", "PASS", "MKD", "CWD", "PWD", "RMD", "LIST", "STOR", "550",
                              "257", "226", "QUIT"}) {
        EXPECT_TRUE(events.contains(event)) << event;
    }
    EXPECT_EQ(events.count("USER"), 5u);
}

TEST(SampleFacts, PasswordsAreMaskedInTheFrameText) {
    const ova::test::ProcessResult r =
        ova::test::RunProcess(kOvahost, {"-q", "--display", kSample});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("guest@example.org"), std::string::npos);
    EXPECT_NE(r.out.find("PASS ********"), std::string::npos);
    const ova::test::ProcessResult shown =
        ova::test::RunProcess(kOvahost, {"-q", "--display", "--show-passwords", kSample});
    EXPECT_NE(shown.out.find("PASS guest@example.org"), std::string::npos);
}

}  // namespace

// How a run ends when its output or its user ends it: a full disk is one
// line and a failure, a reader that went away ends it quietly, SIGINT and
// SIGTERM keep what was decoded; and the command-line additions (-r -,
// combined short options, --count, --port, a bounded -c, --version).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "PcapWriter.h"
#include "RunProcess.h"

namespace {

namespace fs = std::filesystem;
using ova::test::PcapWriter;
using ova::test::ProcessResult;

const std::string kOvahost = std::string(OVA_BINARY_DIR) + "/bin/ovahost";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class OutputEnds : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("ovahost-ends-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A login and then `commands` NOOPs with their replies, on `port`.
    std::string Session(int commands, std::uint16_t port = 21) const {
        PcapWriter pcap;
        const ova::test::PcapEndpoint client{"10.0.0.1", 40000}, server{"10.0.0.2", port};
        const auto flags = ova::test::kAck | ova::test::kPsh;
        std::uint32_t c = 1, s = 1;
        const auto send = [&](bool fromClient, const std::string& text) {
            if (fromClient) {
                pcap.Tcp(client, server, c, s, flags, text);
                c += static_cast<std::uint32_t>(text.size());
            } else {
                pcap.Tcp(server, client, s, c, flags, text);
                s += static_cast<std::uint32_t>(text.size());
            }
        };
        send(false, "220 Ready\r\n");
        send(true, "USER anna\r\n");
        send(false, "331 Password?\r\n");
        send(true, "PASS\tsecret\r\n");
        send(false, "230 In\r\n");
        for (int i = 0; i < commands; ++i) {
            send(true, "NOOP\r\n");
            send(false, "200 NOOP ok, number " + std::to_string(i) + "\r\n");
        }
        const std::string path = (dir / ("session-" + std::to_string(port) + ".pcap")).string();
        pcap.Save(path);
        return path;
    }

    static ProcessResult Shell(const std::string& script) {
        return ova::test::RunProcess("/bin/bash", {"-c", script});
    }
};

TEST_F(OutputEnds, AFullDiskIsOneLineAndAFailure) {
    const std::string capture = Session(10);
    for (const std::string format : {"text", "jsonl"}) {
        const ProcessResult r =
            Shell("'" + kOvahost + "' -F " + format + " '" + capture + "' > /dev/full");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "ovahost: standard output: No space left on device\n");
    }
    const ProcessResult transfers =
        Shell("'" + kOvahost + "' --transfers '" + capture + "' > /dev/full");
    EXPECT_EQ(transfers.status, 1);
    EXPECT_EQ(transfers.err, "ovahost: standard output: No space left on device\n");
}

TEST_F(OutputEnds, AReaderThatGoesAwayEndsTheRunQuietly) {
    // Far more output than a pipe holds.
    const std::string capture = Session(20000);
    const ProcessResult r =
        Shell("set -o pipefail; '" + kOvahost + "' '" + capture + "' | head -1; echo status=$?");
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind("1 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "status=141");
}

struct SignalRow {
    std::string name;
    std::string signal;
    int status;
};
void PrintTo(const SignalRow& row, std::ostream* os) { *os << row.name; }

class StopSignals : public OutputEnds, public ::testing::WithParamInterface<SignalRow> {};

TEST_P(StopSignals, KeepWhatWasDecodedAndTheSummary) {
    const std::string capture = Session(3);
    // The capture comes through a FIFO that stays open: ovahost waits for
    // more until the signal comes.
    const std::string fifo = (dir / "fifo").string();
    const ProcessResult r =
        Shell("mkfifo '" + fifo + "'; '" + kOvahost + "' -F jsonl -r - < '" + fifo +
              "' & pid=$!; exec 3>'" + fifo + "'; cat '" + capture + "' >&3; sleep 1; kill -" +
              GetParam().signal + " $pid; wait $pid; echo status=$?; exec 3>&-");
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 12u) << r.out << r.err;
    EXPECT_EQ(lines.back(), "status=" + std::to_string(GetParam().status));
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(nlohmann::json::accept(lines[i])) << lines[i];
    }
    EXPECT_NE(r.err.find("11 messages"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, StopSignals,
                         ::testing::Values(SignalRow{"Interrupt", "INT", 130},
                                           SignalRow{"Terminate", "TERM", 143}),
                         [](const auto& info) { return info.param.name; });

TEST_F(OutputEnds, StandardInputCombinedOptionsAndCount) {
    const std::string capture = Session(10);
    const ProcessResult r =
        Shell("'" + kOvahost + "' -qr - -F jsonl --count 4 < '" + capture + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    const nlohmann::json pass = nlohmann::json::parse(lines[3]);
    EXPECT_EQ(pass["event"], "PASS");
    EXPECT_EQ(pass["line"]["verb"], "PASS");
    EXPECT_EQ(pass["line"]["argument"], "********");
    EXPECT_EQ(lines[3].find("secret"), std::string::npos);
}

TEST_F(OutputEnds, PortDecodesAnotherPortAndTheSummaryHintsAtIt) {
    const std::string capture = Session(1, 2121);
    const ProcessResult none = ova::test::RunProcess(kOvahost, {capture});
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(none.out.empty());
    EXPECT_NE(none.err.find("--port N"), std::string::npos) << none.err;
    const ProcessResult r = ova::test::RunProcess(kOvahost, {"-q", "--port", "2121", capture});
    EXPECT_EQ(Lines(r.out).size(), 7u) << r.out;
}

TEST_F(OutputEnds, AConfigurationFileIsReadWithALimit) {
    const std::string capture = Session(1);
    for (const std::string& config : {std::string("/dev/zero"), dir.string()}) {
        const ProcessResult r = ova::test::RunProcess(kOvahost, {"-c", config, capture});
        EXPECT_EQ(r.status, 1) << config;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(config == "/dev/zero" ? "larger than" : "is a directory"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(OutputEnds, VersionNamesTheModuleAndLibpcap) {
    const ProcessResult r = ova::test::RunProcess(kOvahost, {"--version"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].rfind("ovahost ", 0), 0u);
    EXPECT_NE(lines[1].find(": FTP "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("libpcap version ", 0), 0u) << lines[2];
}

// A PASS line split anywhere over segments, with any separator, never shows
// its password, in any view or mode.
TEST_F(OutputEnds, NoViewShowsASplitPassword) {
    struct Split {
        std::string name;
        std::vector<std::string> parts;
    };
    const std::vector<Split> splits = {
        {"InTheVerb", {"PA", "SS topsecret\r\n"}},
        {"AfterTheVerb", {"PASS", "\ttopsecret\r\n"}},
        {"InThePassword", {"pass  top", "secret\r\n"}},
        {"OneBytePerSegment",
         {"P", "A", "S", "S", " ", "t", "o", "p", "s", "e", "c", "r", "e", "t", "\r", "\n"}},
    };
    for (const Split& split : splits) {
        SCOPED_TRACE(split.name);
        PcapWriter pcap;
        const ova::test::PcapEndpoint client{"10.0.0.1", 40000}, server{"10.0.0.2", 21};
        const auto flags = ova::test::kAck | ova::test::kPsh;
        pcap.Tcp(server, client, 1, 1, flags, "220 Ready\r\n");
        std::uint32_t seq = 1;
        for (const std::string& part : split.parts) {
            pcap.Tcp(client, server, seq, 12, flags, part);
            seq += static_cast<std::uint32_t>(part.size());
        }
        pcap.Tcp(server, client, 12, seq, flags, "230 In\r\n");
        const std::string path = (dir / "split.pcap").string();
        pcap.Save(path);
        for (const std::vector<std::string>& mode : {std::vector<std::string>{},
                                                     {"--segments"},
                                                     {"--display"},
                                                     {"--segments", "--display"},
                                                     {"-F", "jsonl", "--display"},
                                                     {"-F", "jsonl", "--segments", "--display"}}) {
            std::vector<std::string> args = mode;
            args.push_back("-q");
            args.push_back(path);
            const ProcessResult r = ova::test::RunProcess(kOvahost, args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("ecre"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("********"), std::string::npos) << r.out;
        }
    }
}

// The manual page documents every option that --help lists (written from
// the option table, so a new option without its page fails here).
TEST(ManualPage, DocumentsEveryOptionOfTheHelp) {
    const std::string page =
        ova::test::ReadWholeFile(std::string(OVA_SOURCE_DIR) + "/tools/ovahost/doc/ovahost.1");
    ASSERT_FALSE(page.empty());
    const ProcessResult help = ova::test::RunProcess(kOvahost, {"--help"});
    std::size_t options = 0;
    for (const std::string& line : Lines(help.out)) {
        if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) continue;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            if (word.rfind("-", 0) != 0) break;
            if (word.back() == ',') word.pop_back();
            std::string troff;  // --show-passwords is \-\-show\-passwords in the page
            for (const char c : word) troff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(page.find(troff), std::string::npos) << word;
            ++options;
            words >> word;  // the value's name, or the long form
            if (word.rfind("--", 0) == 0) {
                troff.clear();
                for (const char c : word)
                    troff += c == '-' ? std::string("\\-") : std::string(1, c);
                EXPECT_NE(page.find(troff), std::string::npos) << word;
            }
            break;
        }
    }
    EXPECT_GT(options, 20u);
}

}  // namespace

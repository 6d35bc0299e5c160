// ovahost --threads N writes what one thread writes, byte for byte, in every
// view and format, with the same summary: on every shared capture, the
// sample, all shared captures read as one capture, and synthetic captures of
// many host pairs whose records cross between workers (interleaved sessions
// and transfers, sessions that go idle while others carry on, gaps, a
// far-off packet time, connections left open at the end).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "PcapWriter.h"
#include "RunProcess.h"

namespace {

namespace fs = std::filesystem;
using ova::test::PcapEndpoint;
using ova::test::PcapWriter;
using ova::test::ProcessResult;

const std::string kOvahost = std::string(OVA_BINARY_DIR) + "/bin/ovahost";
const fs::path kSharedCaptures = OVA_SHARED_CAPTURES_DIR;
const fs::path kSample = fs::path(OVA_SOURCE_DIR) / "samples/ftp-sample/ftp-sample.pcap";

struct View {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const View& view, std::ostream* out) { *out << view.name; }

const View kViews[] = {
    {"Text", {}},
    {"Jsonl", {"-F", "jsonl"}},
    {"Display", {"--display"}},
    {"JsonlDisplay", {"-F", "jsonl", "--display"}},
    {"Segments", {"--segments"}},
    {"Transfers", {"--transfers"}},
    {"TransfersJsonl", {"--transfers", "-F", "jsonl"}},
    {"Commands", {"--commands"}},
    {"Sessions", {"--sessions", "-F", "jsonl"}},
    {"Zeek", {"--commands", "-F", "zeek"}},
    {"Count", {"-F", "jsonl", "--count", "7"}},
    {"TransfersCount", {"--transfers", "--count", "5"}},
};

// `sessions` FTP sessions, each between a host pair of its own, their packets
// interleaved one step of each session at a time: a login, a PASV listing
// of a file whose data connection carries a few segments, then by thirds a
// QUIT, nothing more (idle past the limit while the others go on), or NOOPs
// eleven minutes later (left open at the end). Every fifth session loses a
// server segment, and of the idle ones every fifth waits behind a hole that
// the sweep gives up; one packet carries a time a day off.
std::string ManyPairs(const fs::path& dir, int sessions) {
    struct Session {
        PcapEndpoint client, server, dataClient, dataServer;
        std::uint32_t c = 1000, s = 5000, dc = 7000, ds = 9000;
    };
    std::vector<Session> all(static_cast<std::size_t>(sessions));
    for (int i = 0; i < sessions; ++i) {
        Session& x = all[static_cast<std::size_t>(i)];
        const std::string host = std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
        const auto dataPort = static_cast<std::uint16_t>(50000 + i);
        x.client = {"10.1." + host, static_cast<std::uint16_t>(40000 + i)};
        x.server = {"10.2." + host, 21};
        x.dataClient = {"10.1." + host, static_cast<std::uint16_t>(30000 + i)};
        x.dataServer = {"10.2." + host, dataPort};
    }
    PcapWriter pcap;
    pcap.SetTime(1'700'000'000);
    pcap.SetStep(137);
    using namespace ova::test;
    const auto flags = kAck | kPsh;
    const auto fromClient = [&](Session& x, const std::string& text) {
        pcap.Tcp(x.client, x.server, x.c, x.s, flags, text);
        x.c += static_cast<std::uint32_t>(text.size());
    };
    const auto fromServer = [&](Session& x, const std::string& text, bool lost = false) {
        if (!lost) pcap.Tcp(x.server, x.client, x.s, x.c, flags, text);
        x.s += static_cast<std::uint32_t>(text.size());
    };
    // One step of session `i`; false once it has none left in this phase.
    const auto login = [&](int i, int step) {
        Session& x = all[static_cast<std::size_t>(i)];
        const auto port = x.dataServer.port;
        const std::string pasv = "227 Entering Passive Mode (10,2," + std::to_string(i / 200) +
                                 "," + std::to_string(i % 200 + 1) + "," +
                                 std::to_string(port / 256) + "," + std::to_string(port % 256) +
                                 ")\r\n";
        const std::string data(100 + 37 * i, static_cast<char>('a' + i % 26));
        switch (step) {
            case 0:
                pcap.Tcp(x.client, x.server, x.c - 1, 0, kSyn);
                return true;
            case 1:
                pcap.Tcp(x.server, x.client, x.s - 1, x.c, kSyn | kAck);
                return true;
            case 2:
                fromServer(x, "220 Service ready\r\n");
                return true;
            case 3:
                fromClient(x, "USER user" + std::to_string(i) + "\r\n");
                return true;
            case 4:
                fromServer(x, "331 Password?\r\n", i % 5 == 4);
                return true;
            case 5:
                fromClient(x, "PASS secret\r\n");
                return true;
            case 6:
                fromServer(x, "230 Logged in\r\n");
                return true;
            case 7:
                fromClient(x, "PASV\r\n");
                return true;
            case 8:
                fromServer(x, pasv);
                return true;
            case 9:
                fromClient(x, "RETR file" + std::to_string(i) + ".txt\r\n");
                return true;
            case 10:
                pcap.Tcp(x.dataClient, x.dataServer, x.dc - 1, 0, kSyn);
                return true;
            case 11:
                pcap.Tcp(x.dataServer, x.dataClient, x.ds - 1, x.dc, kSyn | kAck);
                return true;
            case 12:
                fromServer(x, "150 Opening data connection\r\n");
                return true;
            case 13:
                pcap.Tcp(x.dataServer, x.dataClient, x.ds, x.dc, flags, data);
                x.ds += static_cast<std::uint32_t>(data.size());
                return true;
            case 14:
                if (i % 3 == 1) return false;  // left open: reported when the sweep drops it
                pcap.Tcp(x.dataServer, x.dataClient, x.ds, x.dc, kFin | kAck);
                return true;
            case 15:
                if (i % 3 != 1) fromServer(x, "226 Transfer complete\r\n");
                return true;
            case 16:
                if (i % 3 == 1) {
                    fromClient(x, "STAT unterminated");  // flushed by the sweep
                    if (i % 5 == 3) {
                        // Held behind a hole that nothing acknowledges: given up by the sweep.
                        fromServer(x, "211-lost\r\n", true);
                        fromServer(x, "211-skipped tail\r\n211 End of status " + std::to_string(i) +
                                          "\r\n");
                    }
                }
                if (i % 3 != 0) return false;
                fromClient(x, "QUIT\r\n");
                return true;
            case 17:
                fromServer(x, "221 Bye\r\n");
                return true;
            case 18:
                pcap.Tcp(x.client, x.server, x.c, x.s, kFin | kAck);
                return true;
            case 19:
                pcap.Tcp(x.server, x.client, x.s, x.c + 1, kFin | kAck);
                return true;
            default:
                return false;
        }
    };
    for (int step = 0; step < 20; ++step) {
        for (int i = 0; i < sessions; ++i) {
            if (step > 16 && i % 3 != 0) continue;  // only the first third closes
            if (step == 9 && i == sessions / 2) {
                // A packet a day off, which moves no clock.
                const std::int64_t now = pcap.Seconds();
                pcap.SetTime(now + 86400);
                fromClient(all[static_cast<std::size_t>(i)], "NOOP\r\n");
                pcap.SetTime(now);
                fromServer(all[static_cast<std::size_t>(i)], "200 NOOP\r\n");
            }
            login(i, step);
        }
    }
    // Eleven minutes later only the last third goes on, a NOOP at a time:
    // the sweeps drop the idle second third meanwhile, in every worker.
    pcap.SetTime(pcap.Seconds() + 11 * 60);
    for (int round = 0; round < 3; ++round) {
        for (int i = 2; i < sessions; i += 3) {
            fromClient(all[static_cast<std::size_t>(i)], "NOOP\r\n");
            fromServer(all[static_cast<std::size_t>(i)], "200 Fine\r\n");
        }
        pcap.SetTime(pcap.Seconds() + 20);
    }
    // Flushed at the end of input, in the order of their endpoints.
    for (int i = 2; i < sessions; i += 3) fromClient(all[static_cast<std::size_t>(i)], "NOOP");
    const fs::path path = dir / ("pairs-" + std::to_string(sessions) + ".pcap");
    pcap.Save(path.string());
    return path.string();
}

class ThreadCount : public ::testing::TestWithParam<View> {
protected:
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("ovahost-threads-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static ProcessResult Run(const std::vector<std::string>& captures, const char* threads) {
        std::vector<std::string> args = GetParam().args;
        args.insert(args.end(), {"--threads", threads});
        args.insert(args.end(), captures.begin(), captures.end());
        return ova::test::RunProcess(kOvahost, args);
    }

    // One thread's output, status and summary, and those of 3 and 8 workers.
    static void ExpectSame(const std::vector<std::string>& captures) {
        const ProcessResult one = Run(captures, "1");
        for (const char* threads : {"3", "8"}) {
            const ProcessResult many = Run(captures, threads);
            const std::string what = std::string("--threads ") + threads + " on " + captures[0] +
                                     (captures.size() > 1 ? " and others" : "");
            EXPECT_EQ(many.status, one.status) << what << "\n" << many.err;
            EXPECT_TRUE(many.out == one.out) << what << ": the output differs";
            EXPECT_EQ(many.err, one.err) << what;
        }
    }

    static std::vector<std::string> SharedCaptures() {
        std::vector<std::string> captures;
        if (!fs::is_directory(kSharedCaptures)) return captures;
        for (const auto& entry : fs::recursive_directory_iterator(kSharedCaptures)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".pcap" || ext == ".pcapng")) {
                captures.push_back(entry.path().string());
            }
        }
        std::sort(captures.begin(), captures.end());
        return captures;
    }
};

TEST_P(ThreadCount, ManyHostPairs) {
    ExpectSame({ManyPairs(dir, 3)});
    ExpectSame({ManyPairs(dir, 61)});
}

TEST_P(ThreadCount, TheSampleAndManyPairsAsOneCapture) {
    ExpectSame({kSample.string(), ManyPairs(dir, 20), kSample.string()});
}

TEST_P(ThreadCount, EverySharedCapture) {
    const std::vector<std::string> captures = SharedCaptures();
    if (captures.empty()) GTEST_SKIP() << "no shared captures in " << kSharedCaptures;
    for (const std::string& capture : captures) ExpectSame({capture});
    // All of them as one capture: their host pairs spread over the workers.
    ExpectSame(captures);
}

INSTANTIATE_TEST_SUITE_P(Views, ThreadCount, ::testing::ValuesIn(kViews),
                         [](const ::testing::TestParamInfo<View>& info) {
                             return std::string(info.param.name);
                         });

// --threads takes 1 to kMaxWorkerThreads.
struct BadCount {
    const char* name;
    const char* value;
};

class ThreadCountOption : public ::testing::TestWithParam<BadCount> {};

TEST_P(ThreadCountOption, OutOfRangeIsAUsageError) {
    const ProcessResult r =
        ova::test::RunProcess(kOvahost, {"--threads", GetParam().value, kSample.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("--threads"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("from 1 to 64"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Values, ThreadCountOption,
                         ::testing::Values(BadCount{"Zero", "0"}, BadCount{"AboveTheLimit", "65"},
                                           BadCount{"NotANumber", "many"}),
                         [](const ::testing::TestParamInfo<BadCount>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

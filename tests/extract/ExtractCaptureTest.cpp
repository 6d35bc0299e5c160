// ovahost --extract end to end: a synthetic capture with hostile file names
// and damaged data connections, a write that fails part way, a directory that
// cannot be used, the bundled sample against the digests its recording script
// wrote, and the shared real captures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ExtractTestSupport.h"
#include "PcapWriter.h"
#include "extract/FileExtractor.h"
#include "stream/StreamReassembler.h"

namespace ovahost {
namespace {

using namespace ova::test;
using test::FileSha256;
using test::JsonLines;
using test::kSampleDir;
using test::kSharedCaptures;
using test::OvahostRun;
using test::ReadWholeFile;
using test::RunOvahost;
using test::ScratchDir;
using test::Sha256Hex;
using test::TreeOf;
namespace fs = std::filesystem;

struct DataSegment {
    std::uint32_t offset;
    std::string bytes;
};

// Writes an FTP session between 10.0.0.1 and 10.0.0.2: login, then for each
// transfer PASV, 227, the command, 150, the data connection and 226.
class FtpSessionWriter {
public:
    explicit FtpSessionWriter(PcapWriter& pcap) : pcap_(pcap) {
        pcap_.Tcp(client_, server_, cseq_ - 1, 0, kSyn);
        pcap_.Tcp(server_, client_, sseq_ - 1, cseq_, kSyn | kAck);
        pcap_.Tcp(client_, server_, cseq_, sseq_, kAck);
        Reply("220 ready");
        Command("USER anonymous");
        Reply("331 password please");
        Command("PASS guest");
        Reply("230 logged in");
    }

    void Command(const std::string& line) { cseq_ += Send(client_, server_, cseq_, sseq_, line); }
    void Reply(const std::string& line) { sseq_ += Send(server_, client_, sseq_, cseq_, line); }

    // The data connection carries `segments` in the order given; `length` is
    // where its sender's FIN goes.
    void Transfer(const std::string& commandLine, bool fromServer,
                  const std::vector<DataSegment>& segments, std::uint32_t length) {
        const std::uint16_t port = nextServerPort_++;
        Command("PASV");
        Reply("227 Entering Passive Mode (10,0,0,2," + std::to_string(port >> 8) + "," +
              std::to_string(port & 0xFF) + ")");
        Command(commandLine);
        Reply("150 Opening BINARY mode data connection");
        const PcapEndpoint dataClient{"10.0.0.1", nextClientPort_++};
        const PcapEndpoint dataServer{"10.0.0.2", port};
        const std::uint32_t clientIsn = 7000000, serverIsn = 9000000;
        pcap_.Tcp(dataClient, dataServer, clientIsn, 0, kSyn);
        pcap_.Tcp(dataServer, dataClient, serverIsn, clientIsn + 1, kSyn | kAck);
        pcap_.Tcp(dataClient, dataServer, clientIsn + 1, serverIsn + 1, kAck);
        const PcapEndpoint& from = fromServer ? dataServer : dataClient;
        const PcapEndpoint& to = fromServer ? dataClient : dataServer;
        const std::uint32_t base = (fromServer ? serverIsn : clientIsn) + 1;
        const std::uint32_t other = (fromServer ? clientIsn : serverIsn) + 1;
        for (const DataSegment& s : segments) {
            pcap_.Tcp(from, to, base + s.offset, other, kAck | kPsh, s.bytes);
        }
        pcap_.Tcp(from, to, base + length, other, kFin | kAck);
        pcap_.Tcp(to, from, other, base + length + 1, kFin | kAck);
        Reply("226 Transfer complete");
    }

    void Close() {
        Command("QUIT");
        Reply("221 bye");
        pcap_.Tcp(server_, client_, sseq_, cseq_, kFin | kAck);
        pcap_.Tcp(client_, server_, cseq_, sseq_ + 1, kFin | kAck);
    }

private:
    std::uint32_t Send(const PcapEndpoint& from, const PcapEndpoint& to, std::uint32_t seq,
                       std::uint32_t ack, const std::string& line) {
        const std::string bytes = line + "\r\n";
        pcap_.Tcp(from, to, seq, ack, kAck | kPsh, bytes);
        return static_cast<std::uint32_t>(bytes.size());
    }

    PcapWriter& pcap_;
    PcapEndpoint client_{"10.0.0.1", 40000};
    PcapEndpoint server_{"10.0.0.2", 21};
    std::uint32_t cseq_ = 1001;
    std::uint32_t sseq_ = 5001;
    std::uint16_t nextClientPort_ = 41000;
    std::uint16_t nextServerPort_ = 50000;
};

// Segments of `bytes` of `size` each, in order.
std::vector<DataSegment> InOrder(const std::string& bytes, std::size_t size = 1000) {
    std::vector<DataSegment> segments;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        segments.push_back({static_cast<std::uint32_t>(at), bytes.substr(at, size)});
    }
    return segments;
}

std::string Pattern(std::size_t length, unsigned seed) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        bytes.push_back(static_cast<char>((i * 31 + seed * 17 + i / 97) & 0xFF));
    }
    return bytes;
}

struct ExpectedFile {
    std::string path;     // inside DIR
    std::string content;  // as it must be in the file
    std::uint64_t missing = 0;
};

void ExpectExtracted(const nlohmann::json& record, const ExpectedFile& expected,
                     const fs::path& dir) {
    SCOPED_TRACE(record.dump());
    ASSERT_TRUE(record["extracted"].is_object());
    const nlohmann::json& x = record["extracted"];
    EXPECT_EQ(x["path"], (dir / expected.path).string());
    EXPECT_EQ(x["size"], expected.content.size());
    EXPECT_EQ(x["missing"], expected.missing);
    // A file with bytes missing is incomplete, and has no digest.
    EXPECT_EQ(x["incomplete"], expected.missing != 0);
    if (expected.missing == 0) {
        EXPECT_EQ(x["sha256"], Sha256Hex(expected.content));
    } else {
        EXPECT_TRUE(x["sha256"].is_null());
    }
    EXPECT_EQ(ReadWholeFile(dir / expected.path), expected.content);
}

TEST(ExtractCaptureTest, HostileNamesStayInsideTheDirectory) {
    const fs::path root = ScratchDir();
    const fs::path dir = root / "l1" / "l2" / "l3" / "l4" / "out";
    fs::create_directories(dir);
    fs::create_directories(root / "outside");
    std::ofstream(dir / "keep.txt") << "original";
    std::ofstream(root / "outside" / "target.txt") << "outside";
    fs::create_symlink(root / "outside" / "target.txt", dir / "link.txt");
    const std::set<std::string> before = TreeOf(root);

    struct Case {
        std::string command;
        ExpectedFile file;
    };
    const std::vector<Case> cases = {
        {"RETR ../../../../escaped.txt", {"escaped.txt", Pattern(2500, 1)}},
        {"RETR /etc/ovahost-extract-test", {"ovahost-extract-test", Pattern(10, 2)}},
        {"RETR C:\\Windows\\System32\\evil.dll", {"evil.dll", Pattern(700, 3)}},
        {"RETR ..\\..\\boot.ini", {"boot.ini", Pattern(5, 4)}},
        {"RETR a\x01"
         "b\x1f"
         "c\x7f"
         ".txt",
         {"a_b_c_.txt", Pattern(30, 5)}},
        {"RETR ..", {"transfer", Pattern(40, 6)}},
        {"RETR sub/..", {"transfer-2", Pattern(41, 7)}},
        {"RETR dup.txt", {"dup.txt", Pattern(50, 8)}},
        {"RETR /other/dup.txt", {"dup-2.txt", Pattern(51, 9)}},
        {"RETR keep.txt", {"keep-2.txt", Pattern(60, 10)}},
        {"RETR link.txt", {"link-2.txt", Pattern(61, 11)}},
        {"STOR ../../up.bin", {"up.bin", Pattern(3000, 12)}},
        {"APPE w<e>i:r\"d|n?a*m", {"w_e_i_r_d_n_a_m", Pattern(12, 13)}},
    };
    PcapWriter pcap;
    FtpSessionWriter ftp(pcap);
    for (const Case& c : cases) {
        const bool fromServer = c.command.rfind("RETR", 0) == 0;
        ftp.Transfer(c.command, fromServer, InOrder(c.file.content),
                     static_cast<std::uint32_t>(c.file.content.size()));
    }
    ftp.Close();
    const fs::path capture = root / "hostile.pcap";
    pcap.Save(capture.string());

    const OvahostRun run =
        RunOvahost({"-q", "-F", "jsonl", "--extract", dir.string(), capture.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<nlohmann::json> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), cases.size()) << run.out;
    std::set<std::string> expectedTree = before;
    expectedTree.insert("hostile.pcap");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ExpectExtracted(records[i], cases[i].file, dir);
        expectedTree.insert(fs::relative(dir / cases[i].file.path, root).string());
    }
    // Nothing written anywhere else, nothing that was there replaced.
    EXPECT_EQ(TreeOf(root), expectedTree);
    EXPECT_EQ(ReadWholeFile(dir / "keep.txt"), "original");
    EXPECT_EQ(ReadWholeFile(root / "outside" / "target.txt"), "outside");
    EXPECT_FALSE(fs::exists("/etc/ovahost-extract-test"));
}

TEST(ExtractCaptureTest, DataInSequenceOrderOnceWithGapsZeroFilledInBoundedMemory) {
    const fs::path root = ScratchDir();
    const std::string shuffled = Pattern(4000, 20);
    const std::string holed = Pattern(3000, 21);
    std::string holedOnDisk = holed;
    std::fill(holedOnDisk.begin() + 1000, holedOnDisk.begin() + 2000, '\0');
    const std::string late = Pattern(kMaxHeldBytesPerDirection + 50000, 22);

    PcapWriter pcap;
    FtpSessionWriter ftp(pcap);
    // Out of order, a retransmission, and a segment that overlaps two others.
    ftp.Transfer("RETR shuffled.bin", true,
                 {{1000, shuffled.substr(1000, 1000)},
                  {0, shuffled.substr(0, 1000)},
                  {0, shuffled.substr(0, 1000)},
                  {500, shuffled.substr(500, 2000)},
                  {3000, shuffled.substr(3000)},
                  {2000, shuffled.substr(2000, 1000)}},
                 4000);
    // The middle thousand bytes were never captured.
    ftp.Transfer("STOR holed.bin", false, {{0, holed.substr(0, 1000)}, {2000, holed.substr(2000)}},
                 3000);
    // The first segment comes after more bytes than a control connection
    // would hold: a data connection holds none, and the hole is filled when it comes.
    std::vector<DataSegment> lateSegments = InOrder(late);
    std::rotate(lateSegments.begin(), lateSegments.begin() + 1, lateSegments.end());
    ftp.Transfer("RETR late.bin", true, lateSegments, static_cast<std::uint32_t>(late.size()));
    ftp.Close();
    const fs::path capture = root / "damaged.pcap";
    pcap.Save(capture.string());

    const fs::path dir = root / "out";
    const OvahostRun run =
        RunOvahost({"-q", "-F", "jsonl", "--extract", dir.string(), capture.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), 3u) << run.out;
    ExpectExtracted(records[0], {"shuffled.bin", shuffled, 0}, dir);
    ExpectExtracted(records[1], {"holed.bin", holedOnDisk, 1000}, dir);
    EXPECT_EQ(records[1]["missing"], 1000);
    ExpectExtracted(records[2], {"late.bin", late, 0}, dir);
    EXPECT_EQ(records[2]["missing"], 0);
}

TEST(ExtractCaptureTest, AFailedWriteNamesTheFileAndKeepsEveryOtherResult) {
    const fs::path root = ScratchDir();
    const std::string small1 = Pattern(10, 30), big = Pattern(200000, 31), small2 = Pattern(20, 32);
    PcapWriter pcap;
    FtpSessionWriter ftp(pcap);
    ftp.Transfer("RETR small1.txt", true, InOrder(small1), 10);
    ftp.Transfer("RETR big.bin", true, InOrder(big), 200000);
    ftp.Transfer("RETR small2.txt", true, InOrder(small2), 20);
    ftp.Close();
    const fs::path capture = root / "three.pcap";
    pcap.Save(capture.string());

    // As on a full disk: writes past the limit fail (EFBIG, SIGXFSZ ignored).
    const std::uint64_t limit = 100000;
    const fs::path dir = root / "out";
    const OvahostRun run =
        RunOvahost({"-q", "-F", "jsonl", "--extract", dir.string(), capture.string()}, limit);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ovahost: extract '" + (dir / "big.bin").string() + "': write failed"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    const std::vector<nlohmann::json> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), 3u) << run.out;
    ExpectExtracted(records[0], {"small1.txt", small1}, dir);
    ExpectExtracted(records[2], {"small2.txt", small2}, dir);
    const nlohmann::json& failed = records[1]["extracted"];
    EXPECT_EQ(failed["path"], (dir / "big.bin").string());
    EXPECT_EQ(failed["incomplete"], true);
    EXPECT_TRUE(failed["sha256"].is_null());
    EXPECT_EQ(failed["size"], limit);
    EXPECT_EQ(fs::file_size(dir / "big.bin"), limit);
    EXPECT_EQ(ReadWholeFile(dir / "big.bin"), big.substr(0, limit));
    EXPECT_EQ(records[1]["seen"], big.size());
}

// A full disk fails every file after it: the first errors are named, the rest
// counted, and every record is still written.
TEST(ExtractCaptureTest, ManyFailedFilesNameTheFirstAndCountTheRest) {
    const fs::path root = ScratchDir();
    PcapWriter pcap;
    FtpSessionWriter ftp(pcap);
    const std::string bytes = Pattern(300, 40);
    const int files = static_cast<int>(ovahost::kMaxExtractErrorLines) + 10;
    for (int i = 0; i < files; ++i) {
        ftp.Transfer("RETR f" + std::to_string(i) + ".bin", true, InOrder(bytes), 300);
    }
    ftp.Close();
    const fs::path capture = root / "many.pcap";
    pcap.Save(capture.string());

    const fs::path dir = root / "out";
    const OvahostRun run =
        RunOvahost({"-F", "jsonl", "--extract", dir.string(), capture.string()}, 100);
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    const auto named = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("': write failed") != std::string::npos;
    });
    EXPECT_EQ(named, static_cast<std::ptrdiff_t>(ovahost::kMaxExtractErrorLines)) << run.err;
    EXPECT_NE(run.err.find("ovahost: extract: further errors not shown"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; " + std::to_string(files) + " incomplete"), std::string::npos)
        << run.err;
    const std::vector<nlohmann::json> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(files));
    for (const nlohmann::json& r : records) EXPECT_EQ(r["extracted"]["incomplete"], true);
}

TEST(ExtractCaptureTest, ADirectoryThatCannotBeUsedStopsTheRunBeforeReading) {
    const fs::path root = ScratchDir();
    std::ofstream(root / "plain") << "x";
    for (const fs::path& dir : {root / "plain", root / "plain" / "sub"}) {
        // The capture does not exist: the directory is refused before it is opened.
        const OvahostRun run =
            RunOvahost({"--extract", dir.string(), (root / "absent.pcap").string()});
        EXPECT_EQ(run.status, 1) << dir;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("ovahost: --extract '" + dir.string() + "': ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST(ExtractCaptureTest, UsageErrors) {
    const std::string capture = (kSampleDir / "ftp-sample.pcap").string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--extract-listings", capture},
          std::vector<std::string>{"--extract", "out", "--segments", capture},
          std::vector<std::string>{"--extract=", capture},
          std::vector<std::string>{capture, "--extract"}}) {
        const OvahostRun run = RunOvahost(args);
        EXPECT_EQ(run.status, 2) << args[0] << " " << args[1];
        EXPECT_NE(run.err.find("--extract"), std::string::npos) << run.err;
    }
}

// name -> SHA-256 from the recording script's list ("<hex>  <path>" lines).
std::map<std::string, std::string> RecordedDigests(const fs::path& list) {
    std::map<std::string, std::string> digests;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 66) continue;
        digests[fs::path(line.substr(66)).filename().string()] = line.substr(0, 64);
    }
    return digests;
}

TEST(ExtractCaptureTest, BundledSampleGivesTheServedFiles) {
    const fs::path capture = kSampleDir / "ftp-sample.pcap";
    const fs::path list = kSampleDir / "files.sha256";
    if (!fs::exists(capture) || !fs::exists(list)) GTEST_SKIP() << "no bundled sample";
    const std::map<std::string, std::string> served = RecordedDigests(list);
    ASSERT_FALSE(served.empty());

    const fs::path dir = ScratchDir() / "out";
    const OvahostRun run = RunOvahost(
        {"-q", "-F", "jsonl", "--extract", dir.string(), "--extract-listings", capture.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> extracted;  // served name -> digest
    for (const nlohmann::json& r : JsonLines(run.out)) {
        SCOPED_TRACE(r.dump());
        ASSERT_TRUE(r["extracted"].is_object());
        const nlohmann::json& x = r["extracted"];
        EXPECT_EQ(x["incomplete"], false);
        EXPECT_EQ(x["size"], r["seen"]);
        EXPECT_EQ(FileSha256(fs::path(x["path"].get<std::string>())), x["sha256"]);
        if (r["command"] == "LIST") continue;
        extracted[fs::path(r["filename"].get<std::string>()).filename().string()] = x["sha256"];
    }
    EXPECT_EQ(extracted, served);

    // The text table shows the same.
    const fs::path textDir = ScratchDir() / "text";
    const OvahostRun text = RunOvahost({"-q", "--extract", textDir.string(), capture.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("SHA256"), std::string::npos);
    for (const auto& [name, digest] : served) {
        EXPECT_NE(text.out.find(digest + "  \"" + (textDir / name).string() + "\""),
                  std::string::npos)
            << text.out;
    }
}

struct SharedFile {
    std::string capture;
    std::string command;
    std::string fileName;
    std::uint64_t size;
    std::string content;  // as tcpdump -X shows it; empty: not checked byte for byte
};
void PrintTo(const SharedFile& c, std::ostream* os) { *os << c.capture; }

// uid=0(root) gid=0(root) groups=0(root): the file of the Suricata filestore captures.
const std::string kIdOutput = "uid=0(root) gid=0(root) groups=0(root)\n";

class SharedCaptureFileTest : public ::testing::TestWithParam<SharedFile> {};

TEST_P(SharedCaptureFileTest, FileIsExtracted) {
    const SharedFile& c = GetParam();
    const fs::path capture = kSharedCaptures / c.capture;
    if (!fs::exists(capture)) GTEST_SKIP() << capture << " absent";
    const fs::path dir = ScratchDir() / "out";
    const OvahostRun run =
        RunOvahost({"-q", "-F", "jsonl", "--extract", dir.string(), capture.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    bool found = false;
    for (const nlohmann::json& r : JsonLines(run.out)) {
        if (r["command"] != c.command || r["filename"] != c.fileName) continue;
        SCOPED_TRACE(r.dump());
        found = true;
        ASSERT_TRUE(r["extracted"].is_object());
        const nlohmann::json& x = r["extracted"];
        EXPECT_EQ(x["size"], c.size);
        EXPECT_EQ(x["missing"], 0);
        const fs::path file = fs::path(x["path"].get<std::string>());
        EXPECT_EQ(FileSha256(file), x["sha256"]);
        if (!c.content.empty()) {
            EXPECT_EQ(ReadWholeFile(file), c.content);
            EXPECT_EQ(x["sha256"], Sha256Hex(c.content));
        }
    }
    EXPECT_TRUE(found) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SharedCaptureFileTest,
    ::testing::Values(
        SharedFile{"suricata/filestore-ftp-active-mode.pcap", "RETR", "index.html", 39, kIdOutput},
        SharedFile{"suricata/filestore-ftp-passive-mode.pcap", "RETR", "index.html", 39, kIdOutput},
        SharedFile{"suricata/ftp--ftp-upload-active.pcap", "STOR", "index.html", 39, kIdOutput},
        SharedFile{"suricata/ftp--ftp-download-passive.pcap", "RETR", "index.html", 39, kIdOutput},
        SharedFile{"suricata/output-eve-ftp-data.pcap", "RETR", "temp.txt", 1164, ""},
        SharedFile{"suricata/firewall--ruletype-firewall-117-ftp-all-data-ipv6.pcap", "APPE",
                   "all-data-ipv6-passive-stor-appe.txt", 44, ""},
        SharedFile{"zeek/retr.pcap", "RETR", "/README", 16557, ""},
        SharedFile{"zeek/ipv6.pcap", "RETR", "robots.txt", 77, ""}),
    [](const auto& info) {
        std::string name = fs::path(info.param.capture).stem().string();
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// Every shared capture, listings included: each transfer with a data
// connection has its file, the file holds what the record says, and the
// directory holds nothing else.
TEST(SharedCapturesTest, EveryTransferWithDataIsExtracted) {
    if (!fs::is_directory(kSharedCaptures)) GTEST_SKIP() << "no shared captures";
    // Files above this are compared by size only (the 5 GB transfer is mostly a hole).
    constexpr std::uint64_t kRehashLimit = 64 * 1024 * 1024;
    const fs::path scratch = ScratchDir();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kSharedCaptures)) {
        if (entry.path().extension() != ".pcap" && entry.path().extension() != ".pcapng") continue;
        SCOPED_TRACE(entry.path().string());
        const fs::path dir = scratch / entry.path().stem();
        const OvahostRun run = RunOvahost({"-q", "-F", "jsonl", "--extract", dir.string(),
                                           "--extract-listings", entry.path().string()});
        EXPECT_EQ(run.status, 0) << run.err;
        std::set<std::string> paths;
        for (const nlohmann::json& r : JsonLines(run.out)) {
            SCOPED_TRACE(r.dump());
            if (r["data"].is_null()) {
                EXPECT_TRUE(r["extracted"].is_null());
                continue;
            }
            ASSERT_TRUE(r["extracted"].is_object());
            const nlohmann::json& x = r["extracted"];
            EXPECT_EQ(x["incomplete"], r["missing"] != 0);
            EXPECT_EQ(x["size"],
                      r["seen"].get<std::uint64_t>() + r["missing"].get<std::uint64_t>());
            EXPECT_EQ(x["missing"], r["missing"]);
            const std::string path = x["path"].get<std::string>();
            EXPECT_TRUE(paths.insert(fs::relative(path, dir).string()).second);
            const fs::path file = path;
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            EXPECT_EQ(fs::file_size(file), x["size"].get<std::uint64_t>());
            if (x["incomplete"] == false && x["size"].get<std::uint64_t>() <= kRehashLimit) {
                EXPECT_EQ(FileSha256(file), x["sha256"]);
            }
            ++files;
        }
        EXPECT_EQ(TreeOf(dir), paths);
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace ovahost

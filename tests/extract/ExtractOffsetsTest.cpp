// ovahost --extract on captures that a clean test would not show: thousands
// of sessions transferring at once (far more files open than descriptors
// allowed), and transfers of which a few segments were captured, far apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ExtractTestSupport.h"
#include "PcapWriter.h"
#include "capture/CaptureReader.h"
#include "extract/FileExtractor.h"
#include "packet/PacketDecoder.h"

namespace ovahost {
namespace {

using namespace ova::test;
using test::JsonLines;
using test::OvahostRun;
using test::ReadWholeFile;
using test::RunOvahost;
using test::ScratchDir;
using test::Sha256Hex;
namespace fs = std::filesystem;

// One TCP connection of a generated capture, its two sequence numbers kept.
class Flow {
public:
    Flow(PcapWriter& pcap, PcapEndpoint client, PcapEndpoint server, std::uint32_t clientIsn = 1000,
         std::uint32_t serverIsn = 5000)
        : pcap_(pcap),
          client_(std::move(client)),
          server_(std::move(server)),
          clientSeq_(clientIsn + 1),
          serverSeq_(serverIsn + 1),
          serverIsn_(serverIsn) {
        pcap_.Tcp(client_, server_, clientIsn, 0, kSyn);
        pcap_.Tcp(server_, client_, serverIsn, clientSeq_, kSyn | kAck);
        pcap_.Tcp(client_, server_, clientSeq_, serverSeq_, kAck);
    }
    void Client(const std::string& text) {
        pcap_.Tcp(client_, server_, clientSeq_, serverSeq_, kAck | kPsh, text);
        clientSeq_ += static_cast<std::uint32_t>(text.size());
    }
    void Server(const std::string& text) {
        pcap_.Tcp(server_, client_, serverSeq_, clientSeq_, kAck | kPsh, text);
        serverSeq_ += static_cast<std::uint32_t>(text.size());
    }
    // `text` at `offset` of the server's stream (wrapping as sequence numbers
    // do), and the client's acknowledgement of everything before its end.
    void ServerAt(std::uint64_t offset, const std::string& text) {
        const auto seq = static_cast<std::uint32_t>(serverIsn_ + 1 + offset);
        pcap_.Tcp(server_, client_, seq, clientSeq_, kAck | kPsh, text);
        AckServerTo(offset + text.size());
    }
    void AckServerTo(std::uint64_t offset) {
        pcap_.Tcp(client_, server_, clientSeq_, static_cast<std::uint32_t>(serverIsn_ + 1 + offset),
                  kAck);
    }
    // The server's FIN at `offset` of its stream; the client's FIN after it.
    void CloseAt(std::uint64_t offset) {
        const auto seq = static_cast<std::uint32_t>(serverIsn_ + 1 + offset);
        pcap_.Tcp(server_, client_, seq, clientSeq_, kFin | kAck);
        pcap_.Tcp(client_, server_, clientSeq_, seq + 1, kFin | kAck);
        pcap_.Tcp(server_, client_, seq + 1, clientSeq_ + 1, kAck);
    }
    void Close() { CloseAt(serverSeq_ - serverIsn_ - 1); }

private:
    PcapWriter& pcap_;
    PcapEndpoint client_;
    PcapEndpoint server_;
    std::uint32_t clientSeq_;
    std::uint32_t serverSeq_;
    std::uint32_t serverIsn_;
};

std::string Host(int network, int i) {
    return "10." + std::to_string(network) + "." + std::to_string(i / 250) + "." +
           std::to_string(i % 250 + 1);
}

// 10,000 sessions log in at once and each fetches three files in turn, every
// session's transfer under way at the same time: 10,000 files open at once
// against a cap of kMaxOpenExtractFiles. Every file is written whole.
TEST(ExtractOffsetsTest, ThirtyThousandFilesFromTenThousandConcurrentSessions) {
    constexpr int kSessions = 10000;
    constexpr int kRounds = 3;
    const fs::path root = ScratchDir();
    PcapWriter pcap;
    pcap.SetStep(10);
    std::vector<Flow> control;
    control.reserve(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        control.emplace_back(pcap, PcapEndpoint{Host(1, i), 40000}, PcapEndpoint{Host(2, i), 21});
        control.back().Server("220 ready\r\n");
    }
    std::map<std::string, std::string> contents;  // file name -> bytes
    for (int round = 0; round < kRounds; ++round) {
        const auto port = static_cast<std::uint16_t>(50000 + round);
        std::vector<Flow> data;
        data.reserve(kSessions);
        for (int i = 0; i < kSessions; ++i) {
            Flow& c = control[static_cast<std::size_t>(i)];
            c.Client("EPSV\r\n");
            c.Server("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
            data.emplace_back(pcap,
                              PcapEndpoint{Host(1, i), static_cast<std::uint16_t>(41000 + round)},
                              PcapEndpoint{Host(2, i), port});
            const std::string name = "f" + std::to_string(i) + "-" + std::to_string(round) + ".bin";
            c.Client("RETR " + name + "\r\n");
            c.Server("150 Opening BINARY mode data connection\r\n");
            std::string bytes;
            while (bytes.size() < 300) bytes += name + ":" + std::to_string(bytes.size()) + "\n";
            contents[name] = bytes;
        }
        // Each file in two pieces, every session's first piece before any second one.
        for (int piece = 0; piece < 2; ++piece) {
            for (int i = 0; i < kSessions; ++i) {
                const std::string name =
                    "f" + std::to_string(i) + "-" + std::to_string(round) + ".bin";
                const std::string& bytes = contents[name];
                data[static_cast<std::size_t>(i)].Server(piece == 0 ? bytes.substr(0, 100)
                                                                    : bytes.substr(100));
            }
        }
        for (int i = 0; i < kSessions; ++i) {
            data[static_cast<std::size_t>(i)].Close();
            control[static_cast<std::size_t>(i)].Server("226 Transfer complete\r\n");
        }
    }
    for (Flow& c : control) {
        c.Client("QUIT\r\n");
        c.Server("221 bye\r\n");
        c.Close();
    }
    const fs::path capture = root / "concurrent.pcap";
    pcap.Save(capture.string());

    const fs::path dir = root / "out";
    const OvahostRun run =
        RunOvahost({"-q", "-F", "jsonl", "--extract", dir.string(), capture.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<nlohmann::json> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), contents.size());
    std::size_t checked = 0;
    for (const nlohmann::json& r : records) {
        const std::string name = r["filename"].get<std::string>();
        const nlohmann::json& x = r["extracted"];
        ASSERT_TRUE(x.is_object()) << r.dump();
        ASSERT_EQ(x["incomplete"], false) << r.dump();
        ASSERT_EQ(x["path"], (dir / name).string()) << r.dump();
        ASSERT_EQ(x["sha256"], Sha256Hex(contents[name])) << r.dump();
        ASSERT_EQ(ReadWholeFile(dir / name), contents[name]) << name;
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<std::size_t>(kSessions * kRounds));
    // 30,000 files and a 50 MB capture are not left in the build tree.
    if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

struct Chunk {
    std::uint64_t offset;
    std::string bytes;
};

// Each chunk's bytes at its offset of the file.
void ExpectChunksAt(const fs::path& file, const std::vector<Chunk>& chunks) {
    std::ifstream in(file, std::ios::binary);
    for (const Chunk& c : chunks) {
        std::string got(c.bytes.size(), '?');
        in.seekg(static_cast<std::streamoff>(c.offset));
        in.read(got.data(), static_cast<std::streamsize>(got.size()));
        EXPECT_EQ(got, c.bytes) << "at " << c.offset;
    }
}

// A 6 GB RETR of which six segments were captured, three beyond 2^32 (the
// sequence numbers wrap once), the client acknowledging each: the sizes, the
// bytes missing, and each chunk at its offset of a sparse file of the
// transfer's length.
TEST(ExtractOffsetsTest, SixGigabyteTransferWithAHandfulOfSegments) {
    constexpr std::uint64_t kSize = 6'000'000'000;
    const std::vector<Chunk> chunks = {
        {0, std::string(1460, 'a')},
        {1'500'000'000, std::string(1460, 'b')},
        {3'000'000'000, std::string(1460, 'c')},
        {4'300'000'000, std::string(1460, 'd')},
        {5'500'000'000, std::string(1460, 'e')},
        {kSize - 1000, std::string(1000, 'f')},
    };
    std::uint64_t captured = 0;
    for (const Chunk& c : chunks) captured += c.bytes.size();

    const fs::path root = ScratchDir();
    PcapWriter pcap;
    Flow control(pcap, {"10.0.0.1", 40000}, {"10.0.0.2", 21});
    control.Server("220 ready\r\n");
    control.Client("EPSV\r\n");
    control.Server("229 Entering Extended Passive Mode (|||50000|)\r\n");
    Flow data(pcap, {"10.0.0.1", 41000}, {"10.0.0.2", 50000}, 7000, 4'000'000'000);
    control.Client("RETR big.bin\r\n");
    control.Server("150 Opening BINARY mode data connection for big.bin (6000000000 bytes)\r\n");
    for (const Chunk& c : chunks) data.ServerAt(c.offset, c.bytes);
    data.CloseAt(kSize);
    control.Server("226 Transfer complete\r\n");
    control.Client("QUIT\r\n");
    control.Server("221 bye\r\n");
    control.Close();
    const fs::path capture = root / "six.pcap";
    pcap.Save(capture.string());

    const fs::path dir = root / "out";
    const OvahostRun run =
        RunOvahost({"-q", "-F", "jsonl", "--extract", dir.string(), capture.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), 1u) << run.out;
    const nlohmann::json& r = records[0];
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r["announced"], kSize);
    EXPECT_EQ(r["seen"], captured);
    EXPECT_EQ(r["missing"], kSize - captured);
    EXPECT_EQ(r["agree"], false);
    const nlohmann::json& x = r["extracted"];
    ASSERT_TRUE(x.is_object());
    EXPECT_EQ(x["size"], kSize);
    EXPECT_EQ(x["missing"], kSize - captured);
    EXPECT_EQ(x["incomplete"], true);
    EXPECT_TRUE(x["sha256"].is_null());
    const fs::path file = dir / "big.bin";
    EXPECT_EQ(fs::file_size(file), kSize);
    ExpectChunksAt(file, chunks);
}

// The server's segments of the data connection in a capture, each at its
// offset in the server's stream: sequence numbers unwrapped against the
// highest seen so far.
std::vector<Chunk> ServerChunks(const fs::path& capture, std::uint16_t serverPort) {
    std::vector<Chunk> chunks;
    std::string error;
    auto reader = CaptureReader::Open(capture.string(), 0, error);
    if (!reader) {
        ADD_FAILURE() << error;
        return chunks;
    }
    PacketDecoder decoder(reader->LinkType());
    CaptureFrame frame;
    std::optional<std::uint32_t> isn;
    std::uint64_t highest = 0;
    while (reader->ReadNext(frame, error) == CaptureReader::Next::Frame) {
        const std::optional<TcpSegment> s = decoder.Decode(frame.data, frame.meta);
        if (!s || s->src.port != serverPort) continue;
        if ((s->flags & kTcpSyn) != 0) isn = s->seq;
        if (!isn || s->length == 0) continue;
        const std::uint32_t distance = s->seq - (*isn + 1);
        std::uint64_t offset = (highest & ~std::uint64_t{0xFFFFFFFF}) | distance;
        if (offset + 0x80000000u < highest) offset += std::uint64_t{1} << 32;
        highest = std::max(highest, offset);
        chunks.push_back(
            {offset, std::string(reinterpret_cast<const char*>(s->payload), s->length)});
    }
    return chunks;
}

// A 5.4 GB RETR of which a few segments were captured (the server's SIZE
// reply says 5416666670): the LIST before it, the bytes seen and missing, and
// with --extract a sparse file of the transfer's length, each captured chunk
// at its offset.
TEST(ExtractOffsetsTest, BigTransferCapture) {
    const fs::path capture = test::kSharedCaptures / "zeek" / "bigtransfer.pcap";
    if (!fs::exists(capture)) GTEST_SKIP() << capture << " absent";
    const fs::path dir = ScratchDir() / "out";
    const OvahostRun run = RunOvahost(
        {"-q", "-F", "jsonl", "--extract", dir.string(), "--extract-listings", capture.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> records = JsonLines(run.out);
    ASSERT_EQ(records.size(), 2u) << run.out;
    EXPECT_EQ(records[0]["command"], "LIST");
    EXPECT_EQ(records[0]["seen"], 270);
    EXPECT_EQ(records[0]["missing"], 0);
    const nlohmann::json& r = records[1];
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r["command"], "RETR");
    EXPECT_EQ(r["filename"], "rand.txt");
    EXPECT_EQ(r["seen"], 23822);
    EXPECT_EQ(r["missing"], 5416642848);
    EXPECT_EQ(r["completed"], true);
    const nlohmann::json& x = r["extracted"];
    ASSERT_TRUE(x.is_object());
    EXPECT_EQ(x["size"], 5416666670);
    EXPECT_EQ(x["incomplete"], true);
    const fs::path file = fs::path(x["path"].get<std::string>());
    EXPECT_EQ(fs::file_size(file), 5416666670u);

    const std::vector<Chunk> chunks = ServerChunks(capture, 37150);
    std::vector<std::uint64_t> offsets;
    for (const Chunk& c : chunks) offsets.push_back(c.offset);
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 380370192, 380763408, 2293234960, 2338716944,
                                                   4260756752, 4303090112, 4675468560, 4675730704,
                                                   5416665488}));
    ExpectChunksAt(file, chunks);
}

}  // namespace
}  // namespace ovahost

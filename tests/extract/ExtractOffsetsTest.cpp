// ovahost --extract on captures that a clean test would not show: thousands
// of sessions transferring at once (far more files open than descriptors
// allowed), and transfers of which a few segments were captured, far apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ExtractTestSupport.h"
#include "PcapWriter.h"
#include "extract/FileExtractor.h"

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
    Flow(PcapWriter& pcap, PcapEndpoint client, PcapEndpoint server,
         std::uint32_t clientIsn = 1000, std::uint32_t serverIsn = 5000)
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
            data.emplace_back(pcap, PcapEndpoint{Host(1, i), static_cast<std::uint16_t>(41000 + round)},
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
        ASSERT_EQ(x["path"], name) << r.dump();
        ASSERT_EQ(x["sha256"], Sha256Hex(contents[name])) << r.dump();
        ASSERT_EQ(ReadWholeFile(dir / name), contents[name]) << name;
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<std::size_t>(kSessions * kRounds));
    // 30,000 files and a 50 MB capture are not left in the build tree.
    if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

}  // namespace
}  // namespace ovahost

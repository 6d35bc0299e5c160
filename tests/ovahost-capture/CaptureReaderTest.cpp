// ovahost's own reader of classic pcap files against libpcap's reader: the
// same frames (bytes, lengths, times, numbers), the same end and the same
// error text, over every real capture and over corrupt variants of the sample
// and of the fuzz corpus's captures (other byte order, nanoseconds, old
// versions, odd snapshot lengths, bad record lengths, every cut).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PcapWriter.h"
#include "RunProcess.h"
#include "TempDir.h"
#include "capture/CaptureReader.h"

namespace ovahost {
namespace {

namespace fs = std::filesystem;
using Method = CaptureReader::Method;

struct ReadResult {
    bool opened = false;
    bool own = false;   // read by the own reader, not libpcap
    std::string error;  // of the open, or of the damage that ended the read
    CaptureReader::Next end = CaptureReader::Next::End;
    std::vector<CaptureFrame> frames;
    std::vector<std::vector<std::uint8_t>> bytes;
};

ReadResult ReadAll(const std::string& path, Method method, const std::string& filter = {}) {
    ReadResult result;
    std::unique_ptr<CaptureReader> reader = CaptureReader::Open(path, 0, result.error, method);
    if (!reader) return result;
    result.opened = true;
    result.own = reader->UsesOwnReader();
    if (!filter.empty() && !reader->SetFilter(filter, result.error)) return result;
    CaptureFrame frame;
    for (;;) {
        std::string error;
        const CaptureReader::Next next = reader->ReadNext(frame, error);
        if (next != CaptureReader::Next::Frame) {
            result.end = next;
            result.error = error;
            break;
        }
        result.frames.push_back(frame);
        result.bytes.emplace_back(frame.data.begin(), frame.data.end());
    }
    return result;
}

// Empty when both readers read `path` alike, else the first difference.
std::string Difference(const std::string& path, const std::string& filter = {},
                       bool* own = nullptr) {
    const ReadResult fast = ReadAll(path, Method::Fastest, filter);
    const ReadResult pcap = ReadAll(path, Method::Libpcap, filter);
    if (own != nullptr) *own = fast.own;
    if (fast.opened != pcap.opened) return "opened by one reader only: " + pcap.error;
    if (!fast.opened) return fast.error == pcap.error ? "" : "open errors differ";
    const std::size_t n = std::min(fast.frames.size(), pcap.frames.size());
    for (std::size_t i = 0; i < n; ++i) {
        const CaptureFrame& a = fast.frames[i];
        const CaptureFrame& b = pcap.frames[i];
        const std::string at = "frame " + std::to_string(b.meta.frame) + ": ";
        if (a.meta.frame != b.meta.frame) return at + "numbered " + std::to_string(a.meta.frame);
        if (a.meta.seconds != b.meta.seconds || a.meta.microseconds != b.meta.microseconds) {
            return at + "time " + std::to_string(a.meta.seconds) + "." +
                   std::to_string(a.meta.microseconds) + " against " +
                   std::to_string(b.meta.seconds) + "." + std::to_string(b.meta.microseconds);
        }
        if (fast.bytes[i] != pcap.bytes[i]) {
            return at + std::to_string(fast.bytes[i].size()) + " bytes against " +
                   std::to_string(pcap.bytes[i].size()) + " or other bytes";
        }
    }
    if (fast.frames.size() != pcap.frames.size()) {
        return std::to_string(fast.frames.size()) + " frames against " +
               std::to_string(pcap.frames.size());
    }
    if (fast.end != pcap.end) return "ends differ after the last frame (" + pcap.error + ")";
    if (fast.error != pcap.error) return "'" + fast.error + "' against '" + pcap.error + "'";
    return "";
}

// One record of a classic pcap file, its fields as written.
struct Record {
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;  // micro- or nanoseconds
    std::uint32_t captured = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> data;
};

struct FileHeader {
    bool bigEndian = false;
    bool nanoseconds = false;
    std::uint16_t major = 2;
    std::uint16_t minor = 4;
    std::uint32_t snaplen = 262144;
    std::uint32_t linkType = 1;
};

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) |
           (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// The records of a little-endian microsecond file (the sample's and the
// tests' writer's form).
std::vector<Record> ParseRecords(const std::vector<std::uint8_t>& file) {
    std::vector<Record> records;
    std::size_t at = 24;
    while (at + 16 <= file.size()) {
        Record r{Le32(file, at), Le32(file, at + 4), Le32(file, at + 8), Le32(file, at + 12), {}};
        if (at + 16 + r.captured > file.size()) break;
        r.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 16),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 16 + r.captured));
        records.push_back(std::move(r));
        at += 16 + records.back().data.size();
    }
    return records;
}

std::vector<std::uint8_t> Encode(const FileHeader& h, const std::vector<Record>& records) {
    std::vector<std::uint8_t> out;
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            const int shift = h.bigEndian ? 24 - 8 * i : 8 * i;
            out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    const auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(h.bigEndian ? v >> 8 : v));
        out.push_back(static_cast<std::uint8_t>(h.bigEndian ? v : v >> 8));
    };
    put32(h.nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4);
    put16(h.major);
    put16(h.minor);
    put32(0);
    put32(0);
    put32(h.snaplen);
    put32(h.linkType);
    for (const Record& r : records) {
        put32(r.seconds);
        put32(r.fraction);
        put32(r.captured);
        put32(r.length);
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return out;
}

using ova::test::TempDir;

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    const std::string text = ova::test::ReadWholeFile(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string SamplePath() {
    return std::string(OVA_SOURCE_DIR) + "/samples/ftp-sample/ftp-sample.pcap";
}

// The capture files of the fuzz inputs: every input of the reader's own
// target, and the whole-capture inputs of the packet-path target (a link
// selector past the link-type table, a mode byte, then the file).
std::vector<std::vector<std::uint8_t>> FuzzCaptures() {
    std::vector<std::vector<std::uint8_t>> captures;
    for (const char* folder : {"corpus", "regressions"}) {
        const fs::path fuzz = fs::path(OVA_SOURCE_DIR) / "fuzz" / folder;
        if (fs::is_directory(fuzz / "capture_reader")) {
            for (const fs::directory_entry& entry :
                 fs::directory_iterator(fuzz / "capture_reader")) {
                captures.push_back(ReadBytes(entry.path().string()));
            }
        }
        if (!fs::is_directory(fuzz / "packet_path")) continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(fuzz / "packet_path")) {
            const std::vector<std::uint8_t> input = ReadBytes(entry.path().string());
            if (input.size() > 2 + 4 && input[0] >= 16) {
                captures.emplace_back(input.begin() + 2, input.end());
            }
        }
    }
    return captures;
}

// The bases that variants are made of: the sample and the fuzz captures that
// are little-endian microsecond files of version 2.4.
std::vector<std::pair<std::string, std::vector<Record>>> Bases() {
    std::vector<std::pair<std::string, std::vector<Record>>> bases;
    bases.emplace_back("sample", ParseRecords(ReadBytes(SamplePath())));
    int n = 0;
    for (const std::vector<std::uint8_t>& capture : FuzzCaptures()) {
        if (capture.size() >= 24 && Le32(capture, 0) == 0xA1B2C3D4 &&
            Le32(capture, 4) == 0x00040002) {
            bases.emplace_back("fuzz capture " + std::to_string(++n), ParseRecords(capture));
        }
    }
    return bases;
}

TEST(OwnReaderTest, ReadsEveryCaptureAsLibpcapDoes) {
    std::vector<std::string> paths = {SamplePath()};
    const fs::path shared(OVA_SHARED_CAPTURES_DIR);
    if (fs::is_directory(shared)) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(shared)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".pcap" || ext == ".pcapng")) {
                paths.push_back(entry.path().string());
            }
        }
    }
    TempDir dir;
    int n = 0;
    for (const std::vector<std::uint8_t>& capture : FuzzCaptures()) {
        paths.push_back(dir.Write("fuzz-" + std::to_string(++n) + ".pcap", capture));
    }
    int ownCount = 0;
    for (const std::string& path : paths) {
        bool own = false;
        EXPECT_EQ(Difference(path, {}, &own), "") << path;
        ownCount += own ? 1 : 0;
    }
    // The comparison means something only if the own reader was used.
    EXPECT_GT(ownCount, 0);
    if (!fs::is_directory(shared)) GTEST_SKIP() << "no " << shared << "; compared the sample only";
}

struct Variant {
    const char* name;
    std::function<void(FileHeader&, std::vector<Record>&)> change;
};

// Header and record changes that a reader could take wrongly, each one a way
// in which real or damaged files differ from the plain form.
const Variant kVariants[] = {
    {"as written", [](FileHeader&, std::vector<Record>&) {}},
    {"big-endian", [](FileHeader& h, std::vector<Record>&) { h.bigEndian = true; }},
    {"nanoseconds, rounded down to microseconds",
     [](FileHeader& h, std::vector<Record>& rs) {
         h.nanoseconds = true;
         for (Record& r : rs) r.fraction = r.fraction * 1000 + 999;
     }},
    {"big-endian nanoseconds",
     [](FileHeader& h, std::vector<Record>& rs) {
         h.bigEndian = h.nanoseconds = true;
         for (Record& r : rs) r.fraction = r.fraction * 1000 + 1;
     }},
    {"times past 2038 and negative fractions",
     [](FileHeader&, std::vector<Record>& rs) {
         for (Record& r : rs) {
             r.seconds |= 0x80000000u;
             r.fraction = 0xFFFFFF00u;
         }
     }},
    {"big-endian times past 2038 and negative fractions",
     [](FileHeader& h, std::vector<Record>& rs) {
         h.bigEndian = true;
         for (Record& r : rs) {
             r.seconds |= 0x80000000u;
             r.fraction = 0xFFFFFF00u;
         }
     }},
    {"big-endian nanoseconds past 2^31",
     [](FileHeader& h, std::vector<Record>& rs) {
         h.bigEndian = h.nanoseconds = true;
         for (Record& r : rs) r.fraction = 0x80000000u + r.fraction;
     }},
    {"nanoseconds past 2^31",
     [](FileHeader& h, std::vector<Record>& rs) {
         h.nanoseconds = true;
         for (Record& r : rs) r.fraction = 0x80000000u + r.fraction;
     }},
    {"version 2.2, lengths in the old order",
     [](FileHeader& h, std::vector<Record>& rs) {
         h.minor = 2;
         for (Record& r : rs) std::swap(r.captured, r.length);
     }},
    {"version 2.3, lengths in either order",
     [](FileHeader& h, std::vector<Record>& rs) {
         h.minor = 3;
         for (std::size_t i = 0; i < rs.size(); i += 2) {
             rs[i].length += 10;
             std::swap(rs[i].captured, rs[i].length);
         }
     }},
    {"version 543.0 (DG/UX)",
     [](FileHeader& h, std::vector<Record>& rs) {
         h.major = 543;
         h.minor = 0;
         for (Record& r : rs) std::swap(r.captured, r.length);
     }},
    {"version 2.5, unsupported", [](FileHeader& h, std::vector<Record>&) { h.minor = 5; }},
    {"version 1.4, archaic", [](FileHeader& h, std::vector<Record>&) { h.major = 1; }},
    {"snapshot length 0, taken as the maximum",
     [](FileHeader& h, std::vector<Record>&) { h.snaplen = 0; }},
    {"snapshot length past the maximum",
     [](FileHeader& h, std::vector<Record>&) { h.snaplen = 0xFFFFFFFF; }},
    {"snapshot length 60, longer records cut to it",
     [](FileHeader& h, std::vector<Record>&) { h.snaplen = 60; }},
    {"captured length past the maximum",
     [](FileHeader&, std::vector<Record>& rs) {
         if (rs.size() > 3) rs[3].captured = 262145;
     }},
    {"captured length past the maximum and the snapshot length",
     [](FileHeader& h, std::vector<Record>& rs) {
         h.snaplen = 1000;
         if (rs.size() > 3) rs[3].captured = 0xFFFFFFFF;
     }},
    {"captured length longer than the length on the wire",
     [](FileHeader&, std::vector<Record>& rs) {
         for (Record& r : rs) r.length = r.captured / 2;
     }},
    {"a record longer than the bytes left",
     [](FileHeader&, std::vector<Record>& rs) {
         if (!rs.empty()) rs.back().captured += 7;
     }},
    {"an empty record",
     [](FileHeader&, std::vector<Record>& rs) {
         if (rs.size() > 1) {
             rs[1].captured = 0;
             rs[1].data.clear();
         }
     }},
    {"raw IP link type", [](FileHeader& h, std::vector<Record>&) { h.linkType = 101; }},
    {"big-endian Linux cooked capture",
     [](FileHeader& h, std::vector<Record>&) {
         h.bigEndian = true;
         h.linkType = 113;
     }},
    {"a link type that the packet path does not take",
     [](FileHeader& h, std::vector<Record>&) { h.linkType = 105; }},
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

class OwnReaderVariantTest : public ::testing::TestWithParam<Variant> {};

// Each variant as a whole, then cut at each record's start, inside its header,
// just past its header and just before its end.
TEST_P(OwnReaderVariantTest, ReadsAsLibpcapDoesWholeAndCut) {
    TempDir dir;
    for (auto [baseName, records] : Bases()) {
        FileHeader header;
        GetParam().change(header, records);
        const std::vector<std::uint8_t> file = Encode(header, records);
        const std::string whole = dir.Write("whole.pcap", file);
        EXPECT_EQ(Difference(whole), "") << baseName;

        std::vector<std::size_t> cuts = {0, 4, 23, 24, 25, 39};
        std::size_t at = 24;
        for (const Record& r : records) {
            for (std::size_t d : {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                                  std::size_t{16 + 59}, std::size_t{16 + 61}}) {
                cuts.push_back(at + d);
            }
            at += 16 + r.data.size();
            cuts.push_back(at - 1);
        }
        for (std::size_t cut : cuts) {
            if (cut >= file.size()) continue;
            const std::string path = dir.Write(
                "cut.pcap", std::vector<std::uint8_t>(
                                file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
            EXPECT_EQ(Difference(path), "") << baseName << ", cut after " << cut << " bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, OwnReaderVariantTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

TEST(OwnReaderTest, EveryCutOfTheFuzzCapturesReadsAsLibpcapDoes) {
    TempDir dir;
    for (const std::vector<std::uint8_t>& capture : FuzzCaptures()) {
        for (std::size_t cut = 0; cut < capture.size(); ++cut) {
            const std::string path =
                dir.Write("cut.pcap",
                          std::vector<std::uint8_t>(
                              capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(cut)));
            EXPECT_EQ(Difference(path), "") << "cut after " << cut << " bytes";
        }
    }
}

// Some 3 MiB of records of every length from 1 to 1,459 payload bytes, so
// that records straddle the reader's blocks at many points.
std::vector<std::uint8_t> ManyRecords() {
    ova::test::PcapWriter pcap;
    std::uint32_t seq = 1;
    for (std::size_t i = 0; i < 4400; ++i) {
        const std::string payload(1 + (i * 7) % 1459, static_cast<char>('a' + i % 26));
        pcap.Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 20}, seq, 0, ova::test::kAck, payload);
        seq += static_cast<std::uint32_t>(payload.size());
    }
    return pcap.Bytes();
}

TEST(OwnReaderTest, RecordsAcrossItsBlocksReadAsLibpcapDoes) {
    TempDir dir;
    const std::vector<std::uint8_t> capture = ManyRecords();
    ASSERT_GT(capture.size(), 3u << 20);
    bool own = false;
    EXPECT_EQ(Difference(dir.Write("many.pcap", capture), {}, &own), "");
    EXPECT_TRUE(own);
    // Cut around the first block's end and in the last record.
    for (const std::size_t cut : {std::size_t{1} << 20, (std::size_t{1} << 20) + 9,
                                  (std::size_t{1} << 20) + 1000, capture.size() - 1}) {
        const std::string path = dir.Write(
            "cut.pcap", std::vector<std::uint8_t>(
                            capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(Difference(path), "") << "cut after " << cut << " bytes";
    }
}

// A file cut short while it is read (a capture rotated with copytruncate, or
// written anew) ends the read as the file now stands, with the frames before
// it intact: no crash, as a memory mapping would die of SIGBUS.
TEST(OwnReaderTest, AFileThatShrinksWhileReadEndsWhereItNowEnds) {
    TempDir dir;
    const std::vector<std::uint8_t> capture = ManyRecords();
    const std::string path = dir.Write("shrinking.pcap", capture);
    std::string error;
    std::unique_ptr<CaptureReader> reader = CaptureReader::Open(path, 0, error);
    ASSERT_TRUE(reader) << error;
    ASSERT_TRUE(reader->UsesOwnReader());
    CaptureFrame frame;
    ASSERT_EQ(reader->ReadNext(frame, error), CaptureReader::Next::Frame);
    const std::uint64_t firstLength = frame.data.size();
    ASSERT_EQ(::truncate(path.c_str(), 2u << 20), 0);
    std::uint64_t frames = 1;
    CaptureReader::Next next;
    while ((next = reader->ReadNext(frame, error)) == CaptureReader::Next::Frame) {
        ASSERT_FALSE(frame.data.empty());
        ++frames;
    }
    const ReadResult whole = ReadAll(path, Method::Libpcap);
    EXPECT_EQ(frames, whole.frames.size());
    EXPECT_EQ(next, whole.end);
    EXPECT_EQ(error, whole.error);
    EXPECT_EQ(firstLength, whole.frames.front().data.size());
}

TEST(OwnReaderTest, FiltersPickTheSameFramesAsLibpcap) {
    TempDir dir;
    ova::test::PcapWriter pcap;
    pcap.Tcp({"10.0.0.1", 40000}, {"10.0.0.2", 21}, 1000, 0, ova::test::kSyn);
    pcap.Tcp({"10.0.0.1", 40001}, {"10.0.0.3", 2121}, 1000, 0, ova::test::kSyn);
    pcap.Tcp({"2001:db8::1", 40000}, {"2001:db8::2", 21}, 1, 0, ova::test::kAck, "USER a\r\n");
    pcap.Tcp({"10.0.0.2", 21}, {"10.0.0.1", 40000}, 1, 0, ova::test::kAck, "220 hi\r\n");
    FileHeader header;
    header.bigEndian = true;
    const std::string big = dir.Write("big.pcap", Encode(header, ParseRecords(pcap.Bytes())));
    const std::string little = dir.Write("little.pcap", pcap.Bytes());
    for (const std::string& path : {little, big, SamplePath()}) {
        for (const char* filter :
             {"tcp port 21", "host 10.0.0.3", "ip6", "len > 70", "tcp[13] & 2 != 0"}) {
            EXPECT_EQ(Difference(path, filter), "") << path << " with -f '" << filter << "'";
        }
    }
    const ReadResult port21 = ReadAll(little, Method::Fastest, "tcp port 21");
    ASSERT_EQ(port21.frames.size(), 3u);
    EXPECT_EQ(port21.frames[1].meta.frame, 3u);  // numbered as in the file
}

}  // namespace
}  // namespace ovahost

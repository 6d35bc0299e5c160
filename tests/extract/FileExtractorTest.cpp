// The sinks that the transfer tracker feeds with each transfer's bytes: which
// transfers get a file, bytes at their offsets as they come, holes counted and
// left as holes of the file, the digest of a complete file, and the cap on
// files open at once.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExtractTestSupport.h"
#include "extract/FileExtractor.h"

namespace ovahost {
namespace {

using test::FileSha256;
using test::ReadWholeFile;
using test::ScratchDir;
using test::Sha256Hex;
namespace fs = std::filesystem;

TransferRecord Record(const std::string& command, const std::string& fileName) {
    TransferRecord r;
    r.command = command;
    r.fileName = fileName;
    return r;
}

void Bytes(ITransferByteSink& sink, std::uint64_t offset, const std::string& bytes) {
    sink.OnBytes(offset, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class FileExtractorTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = ScratchDir() / "out";
        std::string error;
        dir_ = ExtractDirectory::Open(path_.string(), error);
        ASSERT_TRUE(dir_) << error;
        err_ = std::tmpfile();
        extractor_ = std::make_unique<FileExtractor>(*dir_, err_, false);
    }
    void TearDown() override {
        extractor_.reset();
        if (err_ != nullptr) std::fclose(err_);
    }
    std::string Errors() {
        std::fflush(err_);
        std::rewind(err_);
        std::string text;
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, err_)) text.append(buffer, n);
        return text;
    }
    // Runs one transfer through a sink: `feed` gets it, then the record is ended.
    TransferRecord Extract(TransferRecord record,
                           const std::function<void(ITransferByteSink&)>& feed) {
        std::unique_ptr<ITransferByteSink> sink = extractor_->Open(record);
        EXPECT_TRUE(sink);
        if (!sink) return record;
        feed(*sink);
        sink->OnEnd(record);
        return record;
    }

    fs::path path_;
    std::unique_ptr<ExtractDirectory> dir_;
    std::FILE* err_ = nullptr;
    std::unique_ptr<FileExtractor> extractor_;
};

TEST_F(FileExtractorTest, ExtractsFileTransfersAndListingsOnlyWhenAsked) {
    struct Case {
        const char* command;
        bool withoutListings;
        bool withListings;
    };
    FileExtractor listings(*dir_, err_, true);
    for (const Case& c :
         {Case{"RETR", true, true}, Case{"STOR", true, true}, Case{"APPE", true, true},
          Case{"STOU", true, true}, Case{"LIST", false, true}, Case{"NLST", false, true},
          Case{"MLSD", false, true}}) {
        const TransferRecord r = Record(c.command, "x");
        EXPECT_EQ(extractor_->Wants(r), c.withoutListings) << c.command;
        EXPECT_EQ(listings.Wants(r), c.withListings) << c.command;
    }
    EXPECT_FALSE(extractor_->Open(Record("LIST", "")));
}

TEST_F(FileExtractorTest, WritesBytesInOrderAcrossTheWriteBuffer) {
    std::string content;
    for (std::size_t i = 0; i < 3 * kExtractWriteBufferBytes + 123; ++i) {
        content.push_back(static_cast<char>(i * 7 + i / 251));
    }
    const TransferRecord r = Extract(Record("RETR", "/pub/big.bin"), [&](ITransferByteSink& s) {
        for (std::size_t at = 0; at < content.size(); at += 1000) {
            Bytes(s, at, content.substr(at, 1000));
        }
    });
    ASSERT_TRUE(r.extracted);
    EXPECT_EQ(r.extracted->path, (path_ / "big.bin").string());
    EXPECT_EQ(r.extracted->size, content.size());
    EXPECT_EQ(r.extracted->missing, 0u);
    EXPECT_FALSE(r.extracted->incomplete);
    EXPECT_EQ(r.extracted->sha256, Sha256Hex(content));
    EXPECT_EQ(ReadWholeFile(path_ / "big.bin"), content);
    EXPECT_EQ(extractor_->Stats().files, 1u);
}

TEST_F(FileExtractorTest, BytesAtTheirOffsetsHolesCountedDigestOnlyWhenComplete) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::function<void(ITransferByteSink&)> feed;
        std::string expected;  // the file as it must be, holes as zeros
        std::uint64_t missing;
    };
    const std::vector<Case> cases = {
        {"Overlap",
         [](ITransferByteSink& s) {
             Bytes(s, 0, "hello");
             Bytes(s, 3, "lo world");
             Bytes(s, 0, "hel");
         },
         "hello world", 0},
        // The digest reads back what came before the bytes ahead of it.
        {"OutOfOrder",
         [](ITransferByteSink& s) {
             Bytes(s, 6, "world");
             Bytes(s, 0, "hello ");
         },
         "hello world", 0},
        {"HoleFilledByARetransmission",
         [](ITransferByteSink& s) {
             Bytes(s, 0, "ab");
             Bytes(s, 5, "fg");
             Bytes(s, 2, "cde");
         },
         "abcdefg", 0},
        {"ReportedGap",
         [](ITransferByteSink& s) {
             Bytes(s, 0, "ab");
             s.OnMissing(2, 3);
             Bytes(s, 5, "cd");
         },
         "ab\0\0\0cd"s, 3},
        {"OffsetJump",
         [](ITransferByteSink& s) {
             Bytes(s, 0, "ab");
             Bytes(s, 4, "cd");
         },
         "ab\0\0cd"s, 2},
        {"GapAtTheStart",
         [](ITransferByteSink& s) {
             s.OnMissing(0, 2);
             Bytes(s, 2, "z");
         },
         "\0\0z"s, 2},
        {"GapAtTheEnd",
         [](ITransferByteSink& s) {
             Bytes(s, 0, "a");
             s.OnMissing(1, 4);
         },
         "a\0\0\0\0"s, 4},
        {"Empty", [](ITransferByteSink&) {}, "", 0},
    };
    for (const Case& c : cases) {
        const TransferRecord r = Extract(Record("RETR", c.name), c.feed);
        ASSERT_TRUE(r.extracted) << c.name;
        EXPECT_EQ(r.extracted->path, (path_ / c.name).string());
        EXPECT_EQ(r.extracted->size, c.expected.size()) << c.name;
        EXPECT_EQ(r.extracted->missing, c.missing) << c.name;
        EXPECT_EQ(r.extracted->incomplete, c.missing != 0) << c.name;
        EXPECT_EQ(r.extracted->sha256, c.missing == 0 ? Sha256Hex(c.expected) : "") << c.name;
        EXPECT_EQ(ReadWholeFile(path_ / c.name), c.expected) << c.name;
    }
    EXPECT_EQ(Errors(), "");
}

TEST_F(FileExtractorTest, LongGapsAreHolesThatReadAsZeros) {
    const std::uint64_t gap = 64 * 1024 * 1024;
    for (bool atEnd : {false, true}) {
        const std::string name = atEnd ? "tail.bin" : "middle.bin";
        const TransferRecord r = Extract(Record("STOR", name), [&](ITransferByteSink& s) {
            Bytes(s, 0, "a");
            s.OnMissing(1, gap);
            if (!atEnd) Bytes(s, 1 + gap, "z");
        });
        ASSERT_TRUE(r.extracted);
        const std::uint64_t size = 1 + gap + (atEnd ? 0 : 1);
        EXPECT_EQ(r.extracted->size, size);
        EXPECT_EQ(r.extracted->missing, gap);
        EXPECT_TRUE(r.extracted->incomplete);
        EXPECT_EQ(fs::file_size(path_ / name), size);
        struct stat st {};
        ASSERT_EQ(::stat((path_ / name).c_str(), &st), 0);
        // The hole takes (almost) no space.
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, gap / 4) << name;
    }
}

// A few chunks of a 6 GB transfer, the last ones beyond 2^32, each where it
// belongs in a sparse file of the transfer's length.
TEST_F(FileExtractorTest, ChunksBeyondFourGibibytesLandAtTheirOffsets) {
    const std::uint64_t size = 6'000'000'000;
    const std::vector<std::pair<std::uint64_t, std::string>> chunks = {
        {0, "first"},
        {(std::uint64_t{1} << 32) - 2, "across"},
        {5'000'000'000, "far"},
        {size - 4, "last"}};
    const TransferRecord r = Extract(Record("RETR", "six.bin"), [&](ITransferByteSink& s) {
        // In capture order, not sorted.
        Bytes(s, chunks[2].first, chunks[2].second);
        Bytes(s, chunks[0].first, chunks[0].second);
        Bytes(s, chunks[3].first, chunks[3].second);
        Bytes(s, chunks[1].first, chunks[1].second);
    });
    ASSERT_TRUE(r.extracted);
    std::uint64_t captured = 0;
    for (const auto& [offset, bytes] : chunks) captured += bytes.size();
    EXPECT_EQ(r.extracted->size, size);
    EXPECT_EQ(r.extracted->missing, size - captured);
    EXPECT_TRUE(r.extracted->incomplete);
    EXPECT_EQ(fs::file_size(path_ / "six.bin"), size);
    std::ifstream in(path_ / "six.bin", std::ios::binary);
    for (const auto& [offset, bytes] : chunks) {
        std::string got(bytes.size(), '?');
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(got.data(), static_cast<std::streamsize>(got.size()));
        EXPECT_EQ(got, bytes) << offset;
    }
    struct stat st {};
    ASSERT_EQ(::stat((path_ / "six.bin").c_str(), &st), 0);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, std::uint64_t{1} << 20);
}

// Open descriptors under the soft limit, counted in /proc.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(FileExtractorTest, PastTheOpenFileCapTheLeastRecentlyWrittenIsReopened) {
    constexpr std::size_t kFiles = 40;
    struct Case {
        const char* name;
        std::size_t cap;     // the extractor's own cap
        bool lowerTheLimit;  // the process runs out of descriptors before it
    };
    for (const Case& c : {Case{"cap", 4, false}, Case{"limit", kMaxOpenExtractFiles, true}}) {
        SCOPED_TRACE(c.name);
        FileExtractor extractor(*dir_, err_, false, c.cap);
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (c.lowerTheLimit) {
            struct rlimit low = saved;
            low.rlim_cur = OpenDescriptors() + 3;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        }
        std::vector<TransferRecord> records;
        std::vector<std::unique_ptr<ITransferByteSink>> sinks;
        std::vector<std::string> contents(kFiles);
        for (std::size_t i = 0; i < kFiles; ++i) {
            records.push_back(Record("RETR", std::string(c.name) + std::to_string(i)));
            sinks.push_back(extractor.Open(records.back()));
        }
        // Round after round, each file gets its next piece, some out of order.
        for (std::size_t round = 0; round < 3 * kExtractWriteBufferBytes / 1000; ++round) {
            for (std::size_t i = 0; i < kFiles; ++i) {
                const std::string piece(1000, static_cast<char>('a' + (i + round) % 26));
                contents[i] += piece;
                Bytes(*sinks[i], round * 1000, piece);
            }
            EXPECT_LE(extractor.OpenFiles(), c.cap);
        }
        for (std::size_t i = 0; i < kFiles; ++i) sinks[i]->OnEnd(records[i]);
        sinks.clear();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        for (std::size_t i = 0; i < kFiles; ++i) {
            ASSERT_TRUE(records[i].extracted);
            const ExtractedFile& x = *records[i].extracted;
            EXPECT_FALSE(x.incomplete) << x.path;
            EXPECT_EQ(x.sha256, Sha256Hex(contents[i])) << x.path;
            EXPECT_EQ(ReadWholeFile(path_ / x.path), contents[i]) << x.path;
        }
        EXPECT_EQ(extractor.Stats().files, kFiles);
        EXPECT_EQ(extractor.Stats().incomplete, 0u);
    }
    EXPECT_EQ(Errors(), "");
}

// A file replaced between two of its writes is not written through.
TEST_F(FileExtractorTest, AFileReplacedWhileClosedIsGivenUp) {
    FileExtractor extractor(*dir_, err_, false, 1);
    TransferRecord first = Record("RETR", "first.bin");
    TransferRecord second = Record("RETR", "second.bin");
    std::unique_ptr<ITransferByteSink> a = extractor.Open(first);
    std::unique_ptr<ITransferByteSink> b = extractor.Open(second);  // closes first.bin
    // Moved away (so its inode stays taken) and another file put in its place.
    fs::rename(path_ / "first.bin", path_ / "moved.bin");
    std::ofstream(path_ / "first.bin") << "someone else's";
    Bytes(*a, 0, "mine");
    Bytes(*b, 0, "two");
    a->OnEnd(first);
    b->OnEnd(second);
    ASSERT_TRUE(first.extracted);
    EXPECT_TRUE(first.extracted->incomplete);
    EXPECT_EQ(ReadWholeFile(path_ / "first.bin"), "someone else's");
    EXPECT_EQ(ReadWholeFile(path_ / "moved.bin"), "");
    EXPECT_NE(Errors().find("first.bin' was replaced"), std::string::npos) << Errors();
    ASSERT_TRUE(second.extracted);
    EXPECT_EQ(ReadWholeFile(path_ / "second.bin"), "two");
}

}  // namespace
}  // namespace ovahost

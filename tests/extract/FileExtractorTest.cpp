// The sinks that the transfer tracker feeds with each transfer's bytes: which
// transfers get a file, bytes once each in order, gaps zero-filled and
// counted, long gaps as holes, and the cap on files open at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExtractTestSupport.h"
#include "FileExtractor.h"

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
    EXPECT_EQ(r.extracted->path, "big.bin");
    EXPECT_EQ(r.extracted->size, content.size());
    EXPECT_EQ(r.extracted->missing, 0u);
    EXPECT_FALSE(r.extracted->incomplete);
    EXPECT_EQ(r.extracted->sha256, Sha256Hex(content));
    EXPECT_EQ(ReadWholeFile(path_ / "big.bin"), content);
    EXPECT_EQ(extractor_->Stats().files, 1u);
}

TEST_F(FileExtractorTest, BytesOnceGapsZeroFilledAndCounted) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::function<void(ITransferByteSink&)> feed;
        std::string expected;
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
        EXPECT_EQ(r.extracted->path, c.name);
        EXPECT_EQ(r.extracted->size, c.expected.size()) << c.name;
        EXPECT_EQ(r.extracted->missing, c.missing) << c.name;
        EXPECT_EQ(r.extracted->sha256, Sha256Hex(c.expected)) << c.name;
        EXPECT_EQ(ReadWholeFile(path_ / c.name), c.expected) << c.name;
    }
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
        EXPECT_EQ(fs::file_size(path_ / name), size);
        EXPECT_EQ(FileSha256(path_ / name), r.extracted->sha256) << name;
        struct stat st {};
        ASSERT_EQ(::stat((path_ / name).c_str(), &st), 0);
        // The hole takes (almost) no space.
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, gap / 4) << name;
    }
}

TEST_F(FileExtractorTest, GapsBeyondTheRunsZeroFillLimitGiveTheFileUp) {
    const std::uint64_t limit = 1 << 20;
    FileExtractor extractor(*dir_, err_, false, limit);
    const auto run = [&](const std::string& name) {
        TransferRecord r = Record("RETR", name);
        std::unique_ptr<ITransferByteSink> sink = extractor.Open(r);
        Bytes(*sink, 0, "head");
        sink->OnMissing(4, 600 * 1024);
        Bytes(*sink, 4 + 600 * 1024, "tail");
        sink->OnEnd(r);
        return r;
    };
    const TransferRecord first = run("first.bin");
    ASSERT_TRUE(first.extracted);
    EXPECT_FALSE(first.extracted->incomplete);
    EXPECT_EQ(first.extracted->size, 8 + 600 * 1024);

    // The second gap would pass the limit: what came before it is kept.
    const TransferRecord second = run("second.bin");
    ASSERT_TRUE(second.extracted);
    EXPECT_TRUE(second.extracted->incomplete);
    EXPECT_EQ(second.extracted->missing, 600 * 1024);
    EXPECT_EQ(second.extracted->sha256, "");
    EXPECT_EQ(ReadWholeFile(path_ / "second.bin"), "head");
    EXPECT_NE(Errors().find("second.bin': a gap of 614400 bytes"), std::string::npos) << Errors();
    EXPECT_EQ(extractor.Stats().incomplete, 1u);
}

TEST_F(FileExtractorTest, FilesOpenAtOnceAreCapped) {
    std::vector<std::unique_ptr<ITransferByteSink>> open;
    for (std::size_t i = 0; i < kMaxOpenExtractFiles; ++i) {
        open.push_back(extractor_->Open(Record("RETR", "f")));
        ASSERT_TRUE(open.back());
    }
    TransferRecord over = Record("RETR", "over.txt");
    std::unique_ptr<ITransferByteSink> refused = extractor_->Open(over);
    ASSERT_TRUE(refused);
    Bytes(*refused, 0, "x");
    refused->OnEnd(over);
    ASSERT_TRUE(over.extracted);
    EXPECT_TRUE(over.extracted->incomplete);
    EXPECT_TRUE(over.extracted->path.empty());
    EXPECT_FALSE(fs::exists(path_ / "over.txt"));
    EXPECT_NE(Errors().find("over.txt"), std::string::npos);

    // One ends: the next one is written again.
    TransferRecord first = Record("RETR", "f");
    open.front()->OnEnd(first);
    open.front().reset();
    const TransferRecord next =
        Extract(Record("RETR", "next.txt"), [](ITransferByteSink& s) { Bytes(s, 0, "n"); });
    ASSERT_TRUE(next.extracted);
    EXPECT_FALSE(next.extracted->incomplete);
    EXPECT_EQ(ReadWholeFile(path_ / "next.txt"), "n");
    for (auto& sink : open) {
        if (!sink) continue;
        TransferRecord r = Record("RETR", "f");
        sink->OnEnd(r);
    }
    EXPECT_EQ(extractor_->Stats().files, kMaxOpenExtractFiles + 1);
    EXPECT_EQ(extractor_->Stats().incomplete, 1u);
}

}  // namespace
}  // namespace ovahost

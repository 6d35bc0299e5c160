// The log line stream: which insertions post which lines, at which level.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "COvuLogger.h"

namespace {

struct Posted {
    std::int32_t reserved;
    std::int32_t level;
    std::string message;
    bool fileNull;
    std::int32_t line;

    bool operator==(const Posted&) const = default;
};

// An owner that records every Write and can refuse them.
class RecordingLogger final : public COvuLogger {
public:
    void WriteW(std::int32_t, std::int32_t, const OvuWideChar*, const char*,
                std::int32_t) override {
        ADD_FAILURE() << "the stream posts 8-bit text only";
    }
    void Write(std::int32_t reserved, std::int32_t level, const char* message, const char* file,
               std::int32_t line) override {
        if (failWrites) throw std::runtime_error("refused");
        posted.push_back({reserved, level, message, file == nullptr, line});
    }
    std::basic_ostream<char>* GetStream(std::int32_t, const char*, std::int32_t) override {
        return nullptr;
    }
    bool IsEnabled(std::int32_t) override { return true; }

    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const auto& p : posted) messages.push_back(p.message);
        return messages;
    }

    bool failWrites = false;
    std::vector<Posted> posted;
};

using Stream = COvuLogStrmT<COvuLoggerStreamBuffer>;

// Exposes the buffer's overflow, which the stream reaches through sputc.
struct OpenBuffer : COvuLoggerStreamBuffer {
    using COvuLoggerStreamBuffer::COvuLoggerStreamBuffer;
    using COvuLoggerStreamBuffer::overflow;
    using COvuLoggerStreamBuffer::pbase;
    using COvuLoggerStreamBuffer::pptr;
};

struct InsertRow {
    const char* name;
    std::string inserted;
    std::vector<std::string> posted;  // before the stream is destroyed
};
void PrintTo(const InsertRow& row, std::ostream* os) { *os << row.name; }

const InsertRow kInsertRows[] = {
    {"LineEndsAtNewline", "abc\n", {"abc"}},
    {"TwoLinesInOneInsertion", "x\ny\n", {"x", "y"}},
    {"LoneNewlinePostsNothing", "\n", {}},
    {"BlankLinesVanish", "a\n\n\nb\n", {"a", "b"}},
    {"CarriageReturnIsOrdinary", "a\r\n", {"a\r"}},
    {"NoNewlineNoLine", "abc", {}},
    {"NulEndsTheTextTheOwnerReads", std::string("ab\0cd\n", 6), {"ab"}},
    {"HighBytesKept", "\xFF\x80\n", {"\xFF\x80"}},
};

class StreamInsertTest : public ::testing::TestWithParam<InsertRow> {};

TEST_P(StreamInsertTest, PostsCompletedLinesOnly) {
    RecordingLogger owner;
    {
        Stream stream(&owner);
        stream << GetParam().inserted;
        EXPECT_EQ(owner.Messages(), GetParam().posted);
        EXPECT_TRUE(stream.good());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamInsertTest, ::testing::ValuesIn(kInsertRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogStream, EndlPostsOneLineWithNoSourcePosition) {
    RecordingLogger owner;
    Stream stream(&owner);
    stream << "abc" << std::endl;
    EXPECT_EQ(owner.posted, (std::vector<Posted>{{0, 40000, "abc", true, 0}}));
    stream << std::endl;
    EXPECT_EQ(owner.posted.size(), 1u) << "endl on an empty line posts nothing";
}

TEST(LogStream, DestructionPostsThePendingLine) {
    RecordingLogger owner;
    {
        Stream stream(&owner);
        stream << "abc";
        EXPECT_TRUE(owner.posted.empty());
    }
    EXPECT_EQ(owner.Messages(), (std::vector<std::string>{"abc"}));
}

TEST(LogStream, FlushLeavesThePartialLinePending) {
    RecordingLogger owner;
    Stream stream(&owner);
    stream << "ab" << std::flush;
    stream.flush();
    EXPECT_TRUE(owner.posted.empty());
    stream << "c\n";
    EXPECT_EQ(owner.Messages(), (std::vector<std::string>{"abc"}));
}

TEST(LogStream, LevelIsTheOneHeldWhenTheNewlineArrives) {
    RecordingLogger owner;
    Stream stream(&owner);
    stream << "default\n";
    stream << "started at 40000 ";
    stream.m_buffer.m_level = 20000;
    stream << "ended at 20000\n"
           << "still 20000\n";
    ASSERT_EQ(owner.posted.size(), 3u);
    EXPECT_EQ(owner.posted[0].level, 40000);
    EXPECT_EQ(owner.posted[1].level, 20000);
    EXPECT_EQ(owner.posted[2].level, 20000);
}

TEST(LogStream, FailingOwnerPutsTheStreamInItsBadStateAndKeepsTheLine) {
    RecordingLogger owner;
    auto stream = std::make_unique<Stream>(&owner);
    owner.failWrites = true;
    *stream << "lost" << std::endl;
    EXPECT_TRUE(stream->bad());
    EXPECT_EQ(stream->m_buffer.m_lineText, "lost");
    owner.failWrites = false;
    *stream << "refused\n";
    EXPECT_TRUE(owner.posted.empty());
    // The pending line still goes out when the stream is destroyed.
    stream.reset();
    EXPECT_EQ(owner.Messages(), (std::vector<std::string>{"lost"}));
}

TEST(LogStream, FailureWhileDestroyingGoesNoFurther) {
    RecordingLogger owner;
    auto stream = std::make_unique<Stream>(&owner);
    *stream << "pending";
    owner.failWrites = true;
    EXPECT_NO_THROW(stream.reset());
}

TEST(LogStreamBuffer, OverflowOfEndOfFileChangesNothing) {
    RecordingLogger owner;
    OpenBuffer buffer(&owner);
    buffer.m_lineText = "kept";
    EXPECT_EQ(buffer.overflow(std::char_traits<char>::eof()), 0);
    EXPECT_EQ(buffer.m_lineText, "kept");
    buffer.m_lineText.clear();
}

TEST(LogStreamBuffer, OverflowAppendsTheLowByte) {
    RecordingLogger owner;
    OpenBuffer buffer(&owner);
    EXPECT_EQ(buffer.overflow(255), 255);
    EXPECT_EQ(buffer.m_lineText, "\xFF");
    // A value whose low byte is a newline ends the line and is returned as given.
    EXPECT_EQ(buffer.overflow(0x10A), 0x10A);
    EXPECT_EQ(owner.Messages(), (std::vector<std::string>{"\xFF"}));
}

TEST(LogStreamBuffer, EveryCharacterReachesOverflowAlone) {
    RecordingLogger owner;
    OpenBuffer buffer(&owner);
    EXPECT_EQ(buffer.pbase(), nullptr);
    EXPECT_EQ(buffer.sputn("abcd", 4), 4);
    EXPECT_EQ(buffer.pptr(), nullptr) << "no put area is ever set up";
    EXPECT_EQ(buffer.m_lineText, "abcd");
    buffer.m_lineText.clear();
}

}  // namespace

// Every window below sits in a heap block of exactly its size, so a read one
// byte past it fails under ASan.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "OvdSharedCommon.h"

namespace {

struct Window {
    explicit Window(std::string_view text) : bytes(new char[text.size()]), size(text.size()) {
        text.copy(bytes.get(), text.size());
    }
    const char* data() const { return bytes.get(); }
    std::int32_t length() const { return static_cast<std::int32_t>(size); }
    std::unique_ptr<char[]> bytes;
    std::size_t size;
};

struct FindRow {
    const char* text;
    const char* pattern;
    bool exact;
    bool noCase;
    std::int32_t window = -1;  // bytes of the text given as the window; -1: all
};

TEST(Find, ComparesOnlyTheStartOfTheWindow) {
    const FindRow rows[] = {
        {"RETR a.txt", "RETR ", true, true},
        {"retr a.txt", "RETR ", false, true},
        {"RETR", "RETR ", false, false},  // shorter than the pattern
        {"STOR report.txt", "PORT", false, false},
        {"USER support", "PORT", false, false},
        {"226 Transfer complete (1500 bytes)", "150", false, false},
        {"150 ok", "150", true, true},
        {"15", "150", false, false},
        {"", "150", false, false},
        {"pOrT 1", "PORT", false, true},
        {"[ORT", "{ORT", false, false},  // folding is letters only
        // Windows shorter than the pattern inside longer text: the byte just
        // past the window would complete the match.
        {"RETR a.txt", "RETR ", false, false, 4},
        {"retr a.txt", "RETR ", false, false, 4},
        {"PORT 1", "PORT", false, false, 3},
    };
    for (const FindRow& row : rows) {
        const Window w(row.text);
        const std::int32_t length = row.window >= 0 ? row.window : w.length();
        EXPECT_EQ(Find(w.data(), row.pattern, length), row.exact) << row.text << "/" << length;
        EXPECT_EQ(FindNoCase(w.data(), row.pattern, length), row.noCase)
            << row.text << "/" << length;
    }
}

TEST(Find, NegativeCountOrNullGivesFalse) {
    EXPECT_FALSE(Find("PORT", "PORT", -1));
    EXPECT_FALSE(FindNoCase("PORT", "PORT", -1));
    EXPECT_FALSE(Find(nullptr, "PORT", 4));
    EXPECT_FALSE(Find("PORT", nullptr, 4));
}

enum class Seek { Char, CharAfter, AfterWhite, Numeric };

struct SeekRow {
    const char* name;
    Seek seek;
    const char* text;
    char ch;
    bool result;
    std::int32_t offset;  // where the cursor stands afterwards
};

bool RunSeek(Seek seek, const char** cursor, std::int32_t& remaining, char ch) {
    switch (seek) {
        case Seek::Char:
            return SeekChar(cursor, remaining, ch);
        case Seek::CharAfter:
            return SeekCharAfter(cursor, remaining, ch);
        case Seek::AfterWhite:
            return SeekCharAfterWhite(cursor, remaining);
        case Seek::Numeric:
            return SeekNumeric(cursor, remaining);
    }
    return false;
}

TEST(Seek, MovesWithinTheWindowAndKeepsTheCountInStep) {
    const SeekRow rows[] = {
        {"char found", Seek::Char, "1,2", ',', true, 1},
        {"char at start", Seek::Char, ",2", ',', true, 0},
        {"char absent", Seek::Char, "12", ',', false, 0},
        {"after found", Seek::CharAfter, "(512)", '(', true, 1},
        {"after last char", Seek::CharAfter, "10,", ',', true, 3},
        {"after absent", Seek::CharAfter, "10", ',', false, 0},
        {"white command", Seek::AfterWhite, "RETR  a.txt", 0, true, 6},
        {"white tab", Seek::AfterWhite, "RETR\ta", 0, true, 5},
        {"white reply", Seek::AfterWhite, "227 Entering", 0, true, 4},
        {"white to line end", Seek::AfterWhite, "RETR \r\n", 0, false, 5},
        {"white word only", Seek::AfterWhite, "PASV", 0, false, 4},
        {"white stops at line end", Seek::AfterWhite, "RETR\r\nx", 0, false, 4},
        {"numeric", Seek::Numeric, "PORT 1,2", 0, true, 5},
        {"numeric none", Seek::Numeric, "PORT x", 0, false, 0},
        {"numeric last", Seek::Numeric, "abc9", 0, true, 3},
    };
    for (const SeekRow& row : rows) {
        const Window w(row.text);
        const char* cursor = w.data();
        std::int32_t remaining = w.length();
        EXPECT_EQ(RunSeek(row.seek, &cursor, remaining, row.ch), row.result) << row.name;
        EXPECT_EQ(cursor - w.data(), row.offset) << row.name;
        EXPECT_EQ(remaining, w.length() - row.offset) << row.name;
    }
}

TEST(Seek, EmptyOrNegativeWindowFindsNothing) {
    const char* text = "1,2";
    for (std::int32_t count : {0, -3}) {
        for (Seek seek : {Seek::Char, Seek::CharAfter, Seek::AfterWhite, Seek::Numeric}) {
            const char* cursor = text;
            std::int32_t remaining = count;
            EXPECT_FALSE(RunSeek(seek, &cursor, remaining, ','));
            EXPECT_EQ(cursor, text);
            EXPECT_EQ(remaining, count);
        }
    }
}

TEST(Seek, CountLimitsTheSearch) {
    const char* text = "12,4";  // the comma lies beyond a count of 2
    const char* cursor = text;
    std::int32_t remaining = 2;
    EXPECT_FALSE(SeekChar(&cursor, remaining, ','));
    EXPECT_FALSE(SeekCharAfter(&cursor, remaining, ','));
}

struct CopyRow {
    const char* name;
    std::string_view text;
    std::int32_t outSize;
    bool toLineEnd;
    bool advance;
    bool result;
    const char* token;
    std::int32_t cursorOffset;
};

TEST(CopySeparatedStr, CopiesOneTokenBoundedByBufferAndWindow) {
    const CopyRow rows[] = {
        {"endpoint", "192,168,0,1,19,137\r\n", 200, false, false, true, "192,168,0,1,19,137", 0},
        {"blank ends", "a.txt b", 200, false, true, true, "a.txt", 5},
        {"tab ends", "a\tb", 200, false, true, true, "a", 1},
        {"nul ends", std::string_view("ab\0c", 4), 200, false, true, true, "ab", 2},
        {"window end", "abc", 200, false, true, true, "abc", 3},
        {"to line end", "my report 2026.txt\r\n", 200, true, true, true, "my report 2026.txt", 18},
        {"to line end lf", "a b\nc", 200, true, false, true, "a b", 0},
        {"cut", "abcdef", 4, false, true, true, "abc", 6},
        {"empty at blank", " abc", 200, false, true, false, "", 0},
        {"empty at line end", "\r\n", 200, true, true, false, "", 0},
    };
    for (const CopyRow& row : rows) {
        const Window w(row.text);
        const char* cursor = w.data();
        std::int32_t remaining = w.length();
        std::string out(static_cast<std::size_t>(row.outSize), '#');
        std::int32_t outLength = -7;
        EXPECT_EQ(CopySeparatedStr(&cursor, remaining, out.data(), row.outSize, outLength,
                                   row.toLineEnd, row.advance),
                  row.result)
            << row.name;
        EXPECT_STREQ(out.c_str(), row.token) << row.name;
        EXPECT_EQ(outLength, static_cast<std::int32_t>(std::strlen(row.token))) << row.name;
        EXPECT_EQ(cursor - w.data(), row.cursorOffset) << row.name;
        EXPECT_EQ(remaining, w.length() - row.cursorOffset) << row.name;
    }
}

TEST(CopySeparatedStr, EmptyWindowIsNoToken) {
    char out[8] = "xxxxxxx";
    std::int32_t outLength = 5;
    const char* cursor = "abc";
    std::int32_t remaining = 0;
    EXPECT_FALSE(CopySeparatedStr(&cursor, remaining, out, 8, outLength, false, false));
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(outLength, 0);
}

}  // namespace

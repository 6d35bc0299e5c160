// The tracker's own reading of control text against the host's reading of
// every message (ReadControlLine): the same command word, argument and reply
// code on edge inputs; and the reply rules looked up once per command against
// the test by command word.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "OvaAscii.h"
#include "output/ControlLine.h"
#include "transfers/ControlText.h"
#include "transfers/TransferCommands.h"

namespace ovahost::test {
namespace {

using namespace std::string_literals;

// What ReadText gives, read the way it was read before: from ReadControlLine.
struct Expected {
    std::string command;
    std::string argument;
    int replyCode = 0;
};

Expected FromControlLine(std::string_view bytes, bool fromServer) {
    Expected e;
    const ControlLine line = ReadControlLine(bytes, fromServer);
    if (fromServer) {
        if (line.isReply && line.code >= 100 && line.code < 600) e.replyCode = line.code;
        return e;
    }
    for (char c : line.verb) e.command.push_back(OvaAsciiUpper(c));
    e.argument = std::string(line.argument);
    return e;
}

TEST(ControlTextTest, ReadTextReadsTheFirstLineAsTheHostDoes) {
    const std::vector<std::string> inputs = {
        "",
        "\r\n",
        "\n",
        "\r",
        "RETR a b.txt\r\n",
        "retr file\r\n",
        "RETR\r\n",
        "RETR",
        "RETR ",
        "RETR \t  x\r\n",
        "RETR\tx\n",
        "RETR\0x\r\n"s,
        "RE\0TR x\r\n"s,
        "\0\0RETR\r\n"s,
        " RETR x\r\n",
        "\tRETR x\r\n",
        "RETR x\rmore\r\n",
        "RETR x\nsecond line\r\n",
        "NOOP\r\nNOOP\r\n",
        "X\r\n",
        "SITE HELP RETR passwd\r\n",
        "A_VERY_LONG_COMMAND_WORD argument\r\n",
        "\xff\xfe\xf4 RETR\r\n",
        "226 Transfer complete.\r\n",
        "226-first\r\n226 last\r\n",
        "226\r\n",
        "226",
        "22",
        "2",
        "2260 four digits\r\n",
        "226x\r\n",
        "22 6\r\n",
        "099 low\r\n",
        "600 high\r\n",
        "999 top\r\n",
        "100 lowest\r\n",
        "599 highest\r\n",
        "000\r\n",
        " 226 blank first\r\n",
        "226\n",
        "226\r",
        "226\0"s,
        "22\r\n6",
        "abc def\r\n",
        "211-Features:\r\n MDTM\r\n211 End\r\n",
    };
    for (const std::string& input : inputs) {
        for (const bool fromServer : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "input \"" << input << "\" fromServer " << fromServer);
            ControlFacts facts;
            facts.ReadText(input, fromServer);
            const Expected expected = FromControlLine(input, fromServer);
            EXPECT_EQ(facts.command, expected.command);
            EXPECT_EQ(std::string(facts.argument), expected.argument);
            EXPECT_EQ(facts.replyCode, expected.replyCode);
            EXPECT_EQ(facts.text, input);
            EXPECT_EQ(facts.fromServer, fromServer);
        }
    }
}

TEST(ControlTextTest, ReplyRuleFitsAsTheCommandWordDoes) {
    const std::vector<std::string> commands = {
        "",     "RETR", "STOR",    "APPE",     "STOU",    "LIST",    "NLST",
        "MLSD", "USER", "PASS",    "REIN",     "QUIT",    "PASV",    "EPSV",
        "EPRT", "AUTH", "MLST",    "ABOR",     "STAT",    "XYZ",     "RETRX",
        "RET",  "retr", "ABCDEFG", "ABCDEFGH", "RETR\0"s, "\0RETR"s, "R"};
    for (const std::string& command : commands) {
        const ReplyRule rule = ReplyRuleOf(command);
        for (int code = 0; code < 700; ++code) {
            for (const bool preliminary : {false, true}) {
                ASSERT_EQ(ReplyFits(rule, code, preliminary), ReplyFits(command, code, preliminary))
                    << command << " " << code << " " << preliminary;
            }
        }
        // The key finds the transfer command the word finds.
        EXPECT_EQ(FindTransferCommandByKey(WordKey(command)), FindTransferCommand(command))
            << command;
    }
}

TEST(ControlTextTest, WordKeysAreEqualExactlyWhenTheWordsAre) {
    const std::vector<std::string> words = {"A",       "AB",      "ABC",  "ABCD", "ABCDE",
                                            "ABCDEF",  "ABCDEFG", "A\0"s, "\0A"s, "\0"s,
                                            "ABCDEFh", "BACD",    "ABDC", "abcd"};
    for (const std::string& a : words) {
        for (const std::string& b : words) {
            EXPECT_EQ(WordKey(a) == WordKey(b), a == b) << a << " " << b;
        }
        EXPECT_NE(WordKey(a), 0u) << a;
    }
    EXPECT_EQ(WordKey(""), 0u);
    EXPECT_EQ(WordKey("ABCDEFGH"), 0u);
}

}  // namespace
}  // namespace ovahost::test

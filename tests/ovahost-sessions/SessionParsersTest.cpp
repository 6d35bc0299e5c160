// The host's own readings behind --commands: the data channels of PORT, 227,
// EPRT and 229, working directories and paths (its own and Zeek's rules), and
// the field escaping of Zeek's ASCII writer.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sessions/ChannelEndpoints.h"
#include "sessions/FtpPaths.h"
#include "sessions/ZeekFtpLog.h"

namespace ovahost {
namespace {

enum class Parser { kPort, kPassive, kExtendedPort, kExtendedPassive };

struct ChannelCase {
    std::string name;
    Parser parser;
    std::string input;
    std::string expected;  // "host:port", ":port" for 229, "" when nothing reads
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

std::string Text(const std::optional<Endpoint>& e) {
    if (!e) return "";
    std::string host;
    if (e->address.v6) {
        char text[8];
        for (int i = 0; i < 16; i += 2) {
            std::snprintf(text, sizeof text, "%s%x", i == 0 ? "" : ":",
                          (unsigned{e->address.bytes[i]} << 8) | e->address.bytes[i + 1]);
            host += text;
        }
    } else {
        for (int i = 0; i < 4; ++i) host += (i ? "." : "") + std::to_string(e->address.bytes[i]);
    }
    return host + ":" + std::to_string(e->port);
}

std::string Parse(const ChannelCase& c) {
    switch (c.parser) {
        case Parser::kPort:
            return Text(ParsePortArgument(c.input));
        case Parser::kPassive:
            return Text(ParsePassiveReply(c.input));
        case Parser::kExtendedPort:
            return Text(ParseExtendedPort(c.input));
        case Parser::kExtendedPassive: {
            const std::optional<std::uint16_t> port = ParseExtendedPassiveReply(c.input);
            return port ? ":" + std::to_string(*port) : "";
        }
    }
    return "";
}

class ChannelEndpointsTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelEndpointsTest, ReadsTheEndpointOrNothing) {
    EXPECT_EQ(Parse(GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChannelEndpointsTest,
    ::testing::Values(
        ChannelCase{"Port", Parser::kPort, "192,168,0,10,4,1", "192.168.0.10:1025"},
        ChannelCase{"PortBlanksAfterCommas", Parser::kPort, "10, 0, 0, 1, 0, 21", "10.0.0.1:21"},
        // p2 is not reduced modulo 256.
        ChannelCase{"PortByteOver255", Parser::kPort, "10,0,0,1,0,300", ""},
        ChannelCase{"PortFiveNumbers", Parser::kPort, "114,115", ""},
        ChannelCase{"PortSevenNumbers", Parser::kPort, "1,2,3,4,5,6,7", ""},
        ChannelCase{"PortFourDigits", Parser::kPort, "0010,0,0,1,4,1", ""},
        ChannelCase{"PortOneNumber", Parser::kPort, "1234", ""},
        ChannelCase{"Passive", Parser::kPassive, "227 Entering Passive Mode (192,168,0,1,19,137).",
                    "192.168.0.1:5001"},
        ChannelCase{"PassiveWithoutParentheses", Parser::kPassive, "227 =10,0,0,1,4,1",
                    "10.0.0.1:1025"},
        ChannelCase{"PassiveAfterANumber", Parser::kPassive, "227 Mode 7 (2,2,2,2,185,13).",
                    "2.2.2.2:47373"},
        ChannelCase{"PassiveNoNumbers", Parser::kPassive, "227 Entering Passive Mode", ""},
        ChannelCase{"ExtendedPortV4", Parser::kExtendedPort, "|1|132.235.1.2|6275|",
                    "132.235.1.2:6275"},
        ChannelCase{"ExtendedPortV6OtherDelimiter", Parser::kExtendedPort, "!2!2001:db8::1!5282!",
                    "2001:db8:0:0:0:0:0:1:5282"},
        ChannelCase{"ExtendedPortFamilyMismatch", Parser::kExtendedPort, "|1|2001:db8::1|5282|",
                    ""},
        ChannelCase{"ExtendedPortPortZero", Parser::kExtendedPort, "|1|10.0.0.1|0|", ""},
        ChannelCase{"ExtendedPortPortTooLarge", Parser::kExtendedPort, "|1|10.0.0.1|65536|", ""},
        ChannelCase{"ExtendedPortMissingDelimiter", Parser::kExtendedPort, "|1|10.0.0.1|5282", ""},
        ChannelCase{"ExtendedPassive", Parser::kExtendedPassive,
                    "Entering Extended Passive Mode (|||6446|)", ":6446"},
        ChannelCase{"ExtendedPassiveHostGiven", Parser::kExtendedPassive, "(|1|10.0.0.1|6446|)",
                    ""},
        ChannelCase{"ExtendedPassiveUnclosed", Parser::kExtendedPassive, "(|||6446|", ""}),
    [](const auto& info) { return info.param.name; });

struct PathCase {
    std::string name;
    std::string input;
    std::string expected;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class NormalisePathTest : public ::testing::TestWithParam<PathCase> {};
TEST_P(NormalisePathTest, Normalises) {
    EXPECT_EQ(NormalisePath(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Table, NormalisePathTest,
                         ::testing::Values(PathCase{"DotsAndSlashes", "/pub//a/./b/../c/",
                                                    "/pub/a/c"},
                                           PathCase{"NotAboveRoot", "/../../etc", "/etc"},
                                           PathCase{"RelativeKeepsItsUps", "a/../../b", "../b"},
                                           PathCase{"Root", "/", "/"}, PathCase{"Empty", "", "."},
                                           PathCase{"UpToRoot", "/a/b/../..", "/"},
                                           PathCase{"RelativeUpsStay", "../a/..", ".."},
                                           PathCase{"RelativeAllTaken", "a/b/../..", "."},
                                           PathCase{"UpsThenNames", "../../x/./y", "../../x/y"}),
                         [](const auto& info) { return info.param.name; });

// FullPathInto writes over a string that held an earlier, longer path (as a
// reused record's does) and gives FullPath's answer, normal input or not.
struct FullPathCase {
    const char* name;
    std::optional<std::string> directory;
    const char* argument;
    std::optional<std::string> expected;
};
void PrintTo(const FullPathCase& c, std::ostream* os) { *os << c.name; }

class FullPathIntoTest : public ::testing::TestWithParam<FullPathCase> {};
TEST_P(FullPathIntoTest, OverAReusedStringGivesFullPath) {
    const FullPathCase& c = GetParam();
    EXPECT_EQ(FullPath(c.directory, c.argument), c.expected);
    std::string reused = "/an/earlier/and/much/longer/path/than/any/of/these.txt";
    const bool found = FullPathInto(reused, c.directory, c.argument);
    ASSERT_EQ(found, c.expected.has_value());
    if (found) {
        EXPECT_EQ(reused, *c.expected);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Table, FullPathIntoTest,
    ::testing::Values(FullPathCase{"AbsoluteArgument", "/pub", "/etc/passwd", "/etc/passwd"},
                      FullPathCase{"FileInDirectory", "/pub", "a.txt", "/pub/a.txt"},
                      FullPathCase{"FileInRoot", "/", "a.txt", "/a.txt"},
                      FullPathCase{"ParentStep", "/pub/x", "../a.txt", "/pub/a.txt"},
                      FullPathCase{"DotStep", "/pub", "./a.txt", "/pub/a.txt"},
                      FullPathCase{"TrailingSlash", "/pub", "dir/", "/pub/dir"},
                      FullPathCase{"DoubleSlash", "/pub", "a//b", "/pub/a/b"},
                      FullPathCase{"NoArgument", "/pub", "", "/pub"},
                      FullPathCase{"AbsoluteNotNormal", std::nullopt, "/a/../b", "/b"},
                      FullPathCase{"RelativeUnknownDirectory", std::nullopt, "a.txt", std::nullopt},
                      FullPathCase{"RelativeEmptyDirectory", "", "a.txt", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Zeek's compress_path over the inputs its own scripts hand it.
class ZeekCompressPathTest : public ::testing::TestWithParam<PathCase> {};
TEST_P(ZeekCompressPathTest, CompressesAsZeekDoes) {
    EXPECT_EQ(ZeekCompressPath(GetParam().input), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Table, ZeekCompressPathTest,
                         ::testing::Values(PathCase{"DefaultDirectory", "./robots.txt",
                                                    "./robots.txt"},
                                           PathCase{"RootAndFile", "//robots.txt", "/robots.txt"},
                                           PathCase{"EmptyArgument", "./", "."},
                                           PathCase{"ParentStep", "/a/b/../c", "/a/c"},
                                           PathCase{"ParentOfDefault", "./..", ""},
                                           PathCase{"TwoParentsStop", "../..", "../.."},
                                           PathCase{"TwoParentsThenAName", "../../x", "x"},
                                           PathCase{"DotSegments", "/a/./b/", "/a/b"}),
                         [](const auto& info) { return info.param.name; });

TEST(FtpPaths, QuotedDirectoryUndoublesQuotes) {
    EXPECT_EQ(QuotedDirectory(R"("/home/a ""q"" b" is current)"), "/home/a \"q\" b");
    EXPECT_EQ(QuotedDirectory("/home/a is current"), std::nullopt);
    EXPECT_EQ(QuotedDirectory("\"/unclosed"), std::nullopt);
}

TEST(FtpPaths, ZeekExtractPathTakesTheFirstAbsolutePath) {
    EXPECT_EQ(ZeekExtractPath("\"/\" is current directory."), "/");
    EXPECT_EQ(ZeekExtractPath("\"/home/a\\ b\" is current"), "/home/a\\ b");
    EXPECT_EQ(ZeekExtractPath("no path"), "");
}

TEST(ZeekAscii, EscapesAsTheAsciiWriterDoes) {
    EXPECT_EQ(ZeekAsciiString(""), "(empty)");
    EXPECT_EQ(ZeekAsciiString("-"), "\\x2d");
    EXPECT_EQ(ZeekAsciiString("(empty)"), "\\x28empty)");
    EXPECT_EQ(ZeekAsciiString("a\tb\x01\xC3\xA9"), "a\\x09b\\x01\\xc3\\xa9");
    EXPECT_EQ(ZeekAsciiString("a\\b -"), "a\\b -");
}

}  // namespace
}  // namespace ovahost

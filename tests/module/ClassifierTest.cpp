// The classifier's writes, exactly as the host sees them, for control lines
// in heap windows of their exact size (no NUL behind them).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ClassifyControlLine.h"
#include "ModuleTestSupport.h"
#include "OvaAscii.h"
#include "OvaFtpModuleFacts.h"
#include "OvdIP_Common.h"

namespace {

using namespace ftp_test;
using Calls = std::vector<std::string>;

constexpr std::uint32_t kServer = 0xC0A80001;  // the message's destination

const std::string kIndication = "SetInt32(102,2)";
std::string Event(std::int32_t code) { return "SetInt32(101," + std::to_string(code) + ")"; }
std::string FileName(const std::string& name) { return "SetString(103,\"" + name + "\")"; }

Calls Classify(std::string_view text) {
    ova_test::RecordingAttributeSet attributes;
    attributes.ScriptValue(kIpDestAddress, ova_test::RecordingAttributeSet::UInt32Value(kServer));
    const Window window(text);
    ClassifyControlLine(window.data(), window.length(), &attributes, kServer);
    return attributes.calls;
}

struct LineRow {
    const char* name;
    std::string text;
    Calls after;  // the calls after the protocol indication
};
void PrintTo(const LineRow& row, std::ostream* os) { *os << row.name; }

class ClassifyLine : public ::testing::TestWithParam<LineRow> {
protected:
    static void SetUpTestSuite() { ResolveKnownIds(); }
};

TEST_P(ClassifyLine, WritesIndicationThenFactsThenEvent) {
    Calls expected{kIndication};
    expected.insert(expected.end(), GetParam().after.begin(), GetParam().after.end());
    EXPECT_EQ(Classify(GetParam().text), expected);
}

const std::string kLongName(250, 'n');

std::string PortSessionId() {
    return "SetInt64(109," +
           std::to_string(OvdIP_GenerateSessionID(0xC0A8000A, 1025, kServer, 20)) + ")";
}

const LineRow kLines[] = {
    {"RetrWithLineEnd", "RETR report.txt\r\n", {FileName("report.txt"), Event(1)}},
    {"RetrLowerCase", "retr report.txt", {FileName("report.txt"), Event(1)}},
    {"RetrWithoutBlank", "RETR\r\n", {}},
    {"RetrWithoutName", "RETR \r\n", {Event(1)}},
    {"RetrExactWindow", "RETR x", {FileName("x"), Event(1)}},
    {"RetrNameWithBlanks",
     "RETR my report 2026.txt\r\n",
     {FileName("my report 2026.txt"), Event(1)}},
    {"RetrNameCutAt199",
     "RETR " + kLongName + "\r\n",
     {FileName(kLongName.substr(0, 199)), Event(1)}},
    {"Stor", "STOR upload.bin", {FileName("upload.bin"), Event(15)}},
    {"StorIsNoPort", "STOR report.txt", {FileName("report.txt"), Event(15)}},
    {"UserIsNoPort", "USER support", {Event(9)}},
    {"Reply150WithLength",
     "150 Opening data connection for a.txt (512 bytes)",
     {"SetInt32(104,512)", Event(21)}},
    {"Reply150NoParenthesis", "150 Opening data connection", {Event(21)}},
    {"Reply150Unclosed", "150 Opening data connection (512 bytes", {Event(21)}},
    {"Reply150OpenAtEnd", "150 Opening data connection (", {Event(21)}},
    {"Reply150NotANumber", "150 Opening data connection (abc)", {"SetInt32(104,0)", Event(21)}},
    {"Reply150Saturates",
     "150 Opening (99999999999 bytes)",
     {"SetInt32(104,2147483647)", Event(21)}},
    {"Reply226", "226 Transfer complete", {Event(5)}},
    {"Reply226WithCount", "226 Transfer complete (1500 bytes)", {Event(5)}},
    {"Reply221Unknown", "221 Goodbye", {}},
    {"Pasv", "PASV", {Event(2)}},
    {"List", "LIST", {Event(27)}},
    {"Nlst", "NLST", {Event(13)}},
    {"Reply200BeforeType", "200 Type set to I", {Event(18)}},
    {"Reply250BeforeCwd", "250 CWD command successful", {Event(25)}},
    {"PwdLowerCase", "pwd", {Event(17)}},
    {"PortMixedCase",
     "Port 192,168,0,10,4,1",
     {"SetUInt32(105,0xC0A8000A)", "SetUInt16(106,1025)", PortSessionId(), "GetValue(111)",
      "SetUInt32(107,0xC0A80001)", Event(3)}},
    {"PortPrefixOnly", "POR 1,2,3,4,5,6", {}},
    {"Unknown", "XYZ", {}},
    {"PatternLaterInLine", "XX RETR a.txt", {}},
    // One row per remaining code: a wrong code in the table breaks its row.
    {"Cwd", "CWD /pub", {Event(6)}},
    {"Quit", "QUIT", {Event(7)}},
    {"Type", "TYPE I", {Event(8)}},
    {"Pass", "PASS secret", {Event(10)}},
    {"Dele", "DELE old.txt", {Event(11)}},
    {"Rmd", "RMD dir", {Event(12)}},
    {"Help", "HELP", {Event(14)}},
    {"Mkd", "MKD dir", {Event(16)}},
    {"Noop", "NOOP", {Event(19)}},
    {"Size", "SIZE a.txt", {Event(20)}},
    {"Reply220", "220 Ready", {Event(22)}},
    {"Reply331", "331 Password required", {Event(23)}},
    {"Reply230", "230 Logged in", {Event(24)}},
    {"Reply257", "257 \"/\" is current directory", {Event(26)}},
    {"Reply550", "550 No such file", {Event(28)}},
    {"ReplyCodeCaseMatters", "2x7", {}},
};

INSTANTIATE_TEST_SUITE_P(Lines, ClassifyLine, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// Every command of the table in lower case gives its event: a command whose
// letters were compared exactly would give none.
class LowerCaseCommand : public ::testing::TestWithParam<std::int32_t> {
protected:
    static void SetUpTestSuite() { ResolveKnownIds(); }
};

TEST_P(LowerCaseCommand, GivesItsEvent) {
    std::string line(FtpEventWord(GetParam()));
    for (char& c : line) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    line += " 192,168,0,10,4,1\r\n";  // enough for every command, PORT too
    const Calls calls = Classify(line);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), Event(GetParam())) << line;
}

std::vector<std::int32_t> CommandEvents() {
    std::vector<std::int32_t> codes;
    for (std::int32_t code = 1; code <= kFtpEventCount; ++code) {
        if (!OvaIsAsciiDigit(FtpEventWord(code)[0])) codes.push_back(code);
    }
    return codes;
}

INSTANTIATE_TEST_SUITE_P(Commands, LowerCaseCommand, ::testing::ValuesIn(CommandEvents()),
                         [](const auto& info) { return std::string(FtpEventWord(info.param)); });

TEST(ClassifyControlLine, EmptyOrNegativeLengthWritesOnlyTheIndication) {
    ResolveKnownIds();
    for (std::int32_t length : {0, -5}) {
        ova_test::RecordingAttributeSet attributes;
        ClassifyControlLine("RETR a.txt", length, &attributes, kServer);
        EXPECT_EQ(attributes.calls, Calls{kIndication});
    }
}

TEST(ClassifyControlLine, ACutWindowHidesTheRestOfTheLine) {
    ResolveKnownIds();
    ova_test::RecordingAttributeSet attributes;
    const Window window("RETR abc");
    ClassifyControlLine(window.data(), 7, &attributes, kServer);  // "RETR ab"
    EXPECT_EQ(attributes.calls, (Calls{kIndication, FileName("ab"), Event(1)}));
}

}  // namespace

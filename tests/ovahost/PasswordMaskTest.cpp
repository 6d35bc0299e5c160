// The password mask follows the decoder's reading: a line that the decoder
// classifies as PASS (it begins with PASS in any case) is masked after its
// verb, whatever separates them, also when the line comes in several
// messages (--segments, or a message cut at its limit).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "output/PasswordMask.h"

namespace ovahost {
namespace {

struct MaskRow {
    std::string name;
    std::vector<std::string> messages;  // the direction's messages, in order
    std::vector<std::string> shown;     // each message as it is printed
};
void PrintTo(const MaskRow& row, std::ostream* os) { *os << row.name; }

class MaskRows : public ::testing::TestWithParam<MaskRow> {};

// What the decoder's classifier calls PASS: the message begins with the four
// letters, in any case.
bool DecoderSaysPass(const std::string& message) {
    if (message.size() < 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if ((message[i] & ~0x20) != "PASS"[i]) return false;
    }
    return true;
}

TEST_P(MaskRows, MasksWhatTheDecoderCallsAPassword) {
    Endpoint client;
    client.address.bytes = {10, 0, 0, 1};
    client.port = 40000;
    Endpoint server;
    server.address.bytes = {10, 0, 0, 2};
    server.port = 21;
    PasswordMask mask;
    std::vector<std::string> shown;
    for (const std::string& message : GetParam().messages) {
        const auto& ranges = mask.Next(client, server, message, DecoderSaysPass(message));
        shown.push_back(ApplyMask(message, ranges));
    }
    EXPECT_EQ(shown, GetParam().shown);
}

const std::string kNul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Rows, MaskRows,
    ::testing::Values(
        MaskRow{"Blank", {"PASS hunter2\r\n"}, {"PASS ********\r\n"}},
        MaskRow{"ShortLines",
                {"PA\n", "PASS\n", "P\r\n", "\n", "pas\r\n"},
                {"PA\n", "PASS\n", "P\r\n", "\n", "pas\r\n"}},
        MaskRow{"PasswordAfterAShortLine", {"PAS\n", "PASS x\n"}, {"PAS\n", "PASS ********\n"}},
        MaskRow{"WholeLineAfterAnOpenPassword",
                {"PASS top", "USER x\r\n", "USER y\r\n"},
                {"PASS ********", "********\r\n", "USER y\r\n"}},
        MaskRow{"WholeLineAfterAnOpenVerb", {"PA", "SS x\r\n"}, {"PA", "SS ********\r\n"}},
        MaskRow{"WholeLineAfterAnOtherLine", {"USER", " PASS x\n"}, {"USER", " PASS x\n"}},
        MaskRow{"Tab", {"PASS\thunter2\r\n"}, {"PASS\t********\r\n"}},
        MaskRow{"Nul", {"PASS" + kNul + "hunter2\r\n"}, {"PASS" + kNul + "********\r\n"}},
        MaskRow{"SeveralBlanks", {"PASS   hunter2\r\n"}, {"PASS   ********\r\n"}},
        MaskRow{"LowerCase", {"pass x\r\n"}, {"pass ********\r\n"}},
        MaskRow{"MixedCase", {"PaSs x\r\n"}, {"PaSs ********\r\n"}},
        MaskRow{"NoSeparator", {"PASSWORD\r\n"}, {"PASS********\r\n"}},
        MaskRow{"BlanksInPassword", {"PASS a b c\r\n"}, {"PASS ********\r\n"}},
        MaskRow{"NoLineEnd", {"PASS pw"}, {"PASS ********"}},
        MaskRow{"LfOnly", {"PASS pw\n"}, {"PASS ********\n"}},
        MaskRow{"EmptyArgument", {"PASS \r\n"}, {"PASS \r\n"}},
        MaskRow{"NotAtLineStart", {"USER PASS x\r\n"}, {"USER PASS x\r\n"}},
        MaskRow{"LeadingBlank", {" PASS x\r\n"}, {" PASS x\r\n"}},
        MaskRow{"Passive", {"PASV\r\n"}, {"PASV\r\n"}},
        MaskRow{"SecondLineOfASegment", {"USER u\r\nPASS pw\r\n"}, {"USER u\r\nPASS ********\r\n"}},
        MaskRow{"SplitInTheVerb", {"PA", "SS topsecret\r\n"}, {"PA", "SS ********\r\n"}},
        MaskRow{"SplitAfterTheVerb", {"PASS", " topsecret\r\n"}, {"PASS", " ********\r\n"}},
        MaskRow{
            "SplitInThePassword", {"PASS top", "secret\r\n"}, {"PASS ********", "********\r\n"}},
        MaskRow{"SplitBeforeTheLineEnd",
                {"PASS top", "\r\n", "USER x\r\n"},
                {"PASS ********", "\r\n", "USER x\r\n"}},
        MaskRow{"OneBytePerSegment",
                {"P", "A", "S", "S", " ", "p", "w", "\r", "\n", "NOOP\r\n"},
                {"P", "A", "S", "S", " ", "********", "********", "\r", "\n", "NOOP\r\n"}},
        MaskRow{"OtherLineSplit",
                {"US", "ER PASS\r\n", "PASS x\r\n"},
                {"US", "ER PASS\r\n", "PASS ********\r\n"}}),
    [](const auto& info) { return info.param.name; });

TEST(PasswordMask, FrameTextIsMaskedAtTheMessagesOffsets) {
    const std::string message = "PASS s3cr.et\r\n";
    PasswordMask mask;
    const auto& ranges = mask.Next({}, {}, message, true);
    EXPECT_EQ(MaskFramePiece("PASS s3cr.et..", message, ranges), "PASS ********..");
    // A piece that renders the message some other way and shows the password
    // is not shown at all.
    EXPECT_EQ(MaskFramePiece("> [PASS s3cr.et] <", message, ranges), "********");
    EXPECT_EQ(MaskFramePiece("\n*** Application Frame ***\n", message, ranges),
              "\n*** Application Frame ***\n");
}

}  // namespace
}  // namespace ovahost

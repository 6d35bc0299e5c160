// The names that extracted files get from names the remote side chose, and
// the digest that the records carry.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "extract/SafeFileName.h"
#include "extract/Sha256.h"

namespace ovahost {
namespace {

struct NameCase {
    std::string name;
    std::string remote;
    std::string expected;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class SafeFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeFileNameTest, KeepsOnlyASafeLastComponent) {
    EXPECT_EQ(SafeFileName(GetParam().remote), GetParam().expected);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Names, SafeFileNameTest,
    ::testing::Values(
        NameCase{"Plain", "report.txt", "report.txt"},
        NameCase{"BlanksKept", "read me.txt", "read me.txt"},
        NameCase{"Traversal", "../../../../etc/x", "x"},
        NameCase{"AbsolutePath", "/etc/passwd", "passwd"},
        NameCase{"WindowsPath", "C:\\Windows\\System32\\evil.dll", "evil.dll"},
        NameCase{"MixedSeparators", "a/b\\c/d.txt", "d.txt"},
        NameCase{"BackslashTraversal", "..\\..\\boot.ini", "boot.ini"},
        NameCase{"DriveLetterOnly", "C:evil.txt", "C_evil.txt"},
        NameCase{"ControlBytes",
                 "a\x01"
                 "b\x1f"
                 "c\x7f"
                 "d",
                 "a_b_c_d"},
        NameCase{"LineEndAndTab", "a\r\nb\tc", "a__b_c"}, NameCase{"NulByte", "a\0b"s, "a_b"},
        NameCase{"WindowsReserved", "w<e>i:r\"d|n?a*m", "w_e_i_r_d_n_a_m"},
        NameCase{"HighBytesKept", "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        NameCase{"Empty", "", "transfer"}, NameCase{"Dot", ".", "transfer"},
        NameCase{"DotDot", "..", "transfer"}, NameCase{"TrailingSlash", "pub/", "transfer"},
        NameCase{"DotDotAfterDirectory", "pub/..", "transfer"},
        NameCase{"DotDotBackslash", "pub\\..", "transfer"},
        NameCase{"ThreeDotsTrailingDots", "...", "___"}, NameCase{"AllBlanks", "   ", "transfer"},
        NameCase{"TrailingDot", "report.", "report_"},
        NameCase{"TrailingBlanks", "report.txt  ", "report.txt__"},
        NameCase{"LeadingDash", "-rf", "_rf"}, NameCase{"ReservedCon", "CON", "_CON"},
        NameCase{"ReservedLowerCaseWithExtension", "con.txt", "_con.txt"},
        NameCase{"ReservedCom1", "COM1.tar.gz", "_COM1.tar.gz"},
        NameCase{"ReservedLpt9BlankBeforeDot", "lpt9 .log", "_lpt9 .log"},
        NameCase{"NotReservedCom0", "COM0", "COM0"},
        NameCase{"NotReservedConsole", "console.txt", "console.txt"},
        NameCase{"RightToLeftOverride", "invoice\xE2\x80\xAEtxt.exe", "invoice_txt.exe"},
        NameCase{"ZeroWidthSpace",
                 "a\xE2\x80\x8B"
                 "b",
                 "a_b"},
        NameCase{"C1Control",
                 "a\xC2\x9B"
                 "b",
                 "a_b"},
        NameCase{"Latin1Byte", "caf\xE9.txt", "caf_.txt"},
        NameCase{"CutUtf8Sequence", "a\xC3", "a_"},
        NameCase{"HiddenFileKept", "/home/u/.profile", ".profile"},
        NameCase{"LongNameKeepsItsEnd", std::string(300, 'a') + ".txt",
                 std::string(kMaxSafeNameBytes - 4, 'a') + ".txt"}),
    [](const auto& info) { return info.param.name; });

TEST(SafeFileNameTest, NeverHoldsASeparatorOrControlByte) {
    // Every single byte, alone and between two letters.
    for (int c = 0; c < 256; ++c) {
        for (const std::string& remote : {std::string(1, static_cast<char>(c)),
                                          "a" + std::string(1, static_cast<char>(c)) + "b"}) {
            const std::string name = SafeFileName(remote);
            EXPECT_FALSE(name.empty());
            EXPECT_NE(name, ".");
            EXPECT_NE(name, "..");
            EXPECT_LE(name.size(), kMaxSafeNameBytes);
            for (unsigned char b : name) {
                EXPECT_TRUE(b >= 0x20 && b != 0x7F && b != '/' && b != '\\') << "byte " << c;
            }
        }
    }
}

struct NumberCase {
    std::string name;
    std::string base;
    unsigned number;
    std::string expected;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberedFileNameTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberedFileNameTest, PutsTheNumberBeforeTheExtension) {
    EXPECT_EQ(NumberedFileName(GetParam().base, GetParam().number), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, NumberedFileNameTest,
                         ::testing::Values(NumberCase{"Extension", "report.txt", 2, "report-2.txt"},
                                           NumberCase{"LastExtension", "a.tar.gz", 3, "a.tar-3.gz"},
                                           NumberCase{"NoExtension", "transfer", 2, "transfer-2"},
                                           NumberCase{"HiddenFile", ".profile", 2, ".profile-2"},
                                           NumberCase{"Blank", "read me.txt", 10,
                                                      "read me-10.txt"}),
                         [](const auto& info) { return info.param.name; });

std::string Digest(const std::string& bytes) {
    Sha256 digest;
    digest.Update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return digest.FinishHex();
}

TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(Digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Fed in pieces: the same as in one go.
    Sha256 pieces;
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    for (char c : text) pieces.Update(reinterpret_cast<const std::uint8_t*>(&c), 1);
    EXPECT_EQ(pieces.FinishHex(),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace ovahost

// The configuration document as the host receives it: its exact text, the
// ways of asking for it (size only, full copy, cut copy, no length pointer),
// and descriptors other than the module's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "DefaultDocument.h"
#include "ModuleApp.h"
#include "ModuleDescriptor.h"

namespace {

constexpr char kUntouched = '#';
constexpr std::int32_t kUnwrittenLength = -12345;

void NoOneTimeStep() {}

// The module's descriptor as loaded, with the bindings that the first
// request for the document gives it.
ModuleDescriptor DefaultDescriptor() {
    ModuleDescriptor descriptor("RFC", "959", "FTP", 0x10000, "Ovela Ltd.");
    Ovp_RFC_959_FTPApp app(&NoOneTimeStep);
    app.EnsureDefaultBindings(descriptor);
    return descriptor;
}

std::string DocumentOf(const ModuleDescriptor& descriptor, const char* extra = nullptr) {
    std::vector<char> buffer(4096, kUntouched);
    std::int32_t length = kUnwrittenLength;
    EXPECT_EQ(descriptor.GetXMLConfig(buffer.data(), static_cast<std::int32_t>(buffer.size()),
                                      &length, extra),
              kOvaOk);
    const std::string text(buffer.data());
    EXPECT_EQ(length, static_cast<std::int32_t>(text.size()));
    return text;
}

TEST(ConfigurationDocument, DefaultDescriptorGivesTheExact282Characters) {
    const ModuleDescriptor descriptor = DefaultDescriptor();
    ASSERT_EQ(descriptor.bindings.size(), 2u);
    EXPECT_EQ(descriptor.bindings[0].value, 20u);
    EXPECT_EQ(descriptor.bindings[1].value, 21u);
    EXPECT_EQ(DocumentOf(descriptor), kDefaultDocument);
}

// How the caller asks, and what it gets: the stored length is the document's
// length after a copy (cut or not) and the size needed when nothing is copied.
struct CopyCase {
    const char* name;
    bool withBuffer;
    std::int32_t size;
    std::int32_t expectedLength;
    std::int32_t copiedCharacters;  // -1: the buffer stays untouched
};

void PrintTo(const CopyCase& row, std::ostream* os) { *os << row.name; }

class ConfigurationDocumentCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ConfigurationDocumentCopy, StoresLengthAndCopiesAtMostSizeMinusOne) {
    const CopyCase& row = GetParam();
    const ModuleDescriptor descriptor = DefaultDescriptor();
    std::vector<char> buffer(400, kUntouched);
    std::int32_t length = kUnwrittenLength;

    EXPECT_EQ(descriptor.GetXMLConfig(row.withBuffer ? buffer.data() : nullptr, row.size, &length,
                                      nullptr),
              kOvaOk);

    EXPECT_EQ(length, row.expectedLength);
    if (row.copiedCharacters < 0) {
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()),
                  std::string(buffer.size(), kUntouched));
        return;
    }
    const auto copied = static_cast<std::size_t>(row.copiedCharacters);
    EXPECT_EQ(std::string(buffer.data(), copied), std::string(kDefaultDocument, copied));
    EXPECT_EQ(buffer[copied], '\0');
    EXPECT_EQ(buffer[copied + 1], kUntouched) << "written past the NUL";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigurationDocumentCopy,
    ::testing::Values(CopyCase{"NoBufferAsksForTheSizeWithItsNul", false, 0, 283, -1},
                      CopyCase{"NoBufferIgnoresAnySize", false, 300, 283, -1},
                      CopyCase{"ExactlyEnoughRoom", true, 283, 282, 282},
                      CopyCase{"MoreThanEnoughRoom", true, 300, 282, 282},
                      CopyCase{"OneShortLosesTheLastLineFeed", true, 282, 282, 281},
                      CopyCase{"CutAtHundred", true, 100, 282, 99},
                      CopyCase{"RoomForTheNulOnly", true, 1, 282, 0},
                      CopyCase{"SizeZeroLeavesTheBufferAlone", true, 0, 283, -1},
                      CopyCase{"NegativeSizeIsNoRoom", true, -1, 283, -1},
                      CopyCase{"MostNegativeSizeIsNoRoom", true,
                               std::numeric_limits<std::int32_t>::min(), 283, -1}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(ConfigurationDocument, CopiesWithoutALengthPointer) {
    const ModuleDescriptor descriptor = DefaultDescriptor();
    std::vector<char> buffer(400, kUntouched);
    EXPECT_EQ(descriptor.GetXMLConfig(buffer.data(), 400, nullptr, nullptr), kOvaOk);
    EXPECT_STREQ(buffer.data(), kDefaultDocument);
}

TEST(ConfigurationDocument, NeitherBufferNorLengthPointerStillSucceeds) {
    const ModuleDescriptor descriptor = DefaultDescriptor();
    EXPECT_EQ(descriptor.GetXMLConfig(nullptr, 0, nullptr, nullptr), kOvaOk);
    EXPECT_EQ(descriptor.GetXMLConfig(nullptr, 283, nullptr, nullptr), kOvaOk);
}

TEST(ConfigurationDocument, DescriptorWithItsOwnBindingsGetsNoDefaults) {
    ModuleDescriptor descriptor("RFC", "959", "FTP", 0x10000, "Ovela Ltd.");
    descriptor.AddBinding(2121, "TCP", "TCP/UDP Port", "FTP-Alt");
    descriptor.AddBinding(990, "TLS", "TCP/UDP Port", "FTPS");
    Ovp_RFC_959_FTPApp app(&NoOneTimeStep);
    app.EnsureDefaultBindings(descriptor);

    EXPECT_EQ(
        DocumentOf(descriptor),
        "<?xml version=\"1.0\"?>\n"
        "<Ovela:ProtocolDecoder Name=\"FTP\" Family=\"RFC\" Version=\"1.0\" "
        "Vendor=\"Ovela Ltd.\">\n"
        "<Ovela:Binding Value=\"2121\" Host=\"TCP\" Type=\"TCP/UDP Port\" Name=\"FTP-Alt\"/>\n"
        "<Ovela:Binding Value=\"990\" Host=\"TLS\" Type=\"TCP/UDP Port\" Name=\"FTPS\"/>\n"
        "</Ovela:ProtocolDecoder>\n");
}

TEST(ConfigurationDocument, DefaultsAreAddedOnceOnly) {
    ModuleDescriptor descriptor("RFC", "959", "FTP", 0x10000, "Ovela Ltd.");
    Ovp_RFC_959_FTPApp app(&NoOneTimeStep);
    for (int call = 0; call < 3; ++call) {
        app.EnsureDefaultBindings(descriptor);
        EXPECT_EQ(DocumentOf(descriptor), kDefaultDocument);
    }
    EXPECT_EQ(descriptor.bindings.size(), 2u);
}

TEST(ConfigurationDocument, BindingWithoutNameHasNoNameAttribute) {
    ModuleDescriptor descriptor("RFC", "959", "FTP", 0x10000, "Ovela Ltd.");
    descriptor.AddBinding(21, "TCP", "TCP/UDP Port", "");
    EXPECT_EQ(DocumentOf(descriptor),
              "<?xml version=\"1.0\"?>\n"
              "<Ovela:ProtocolDecoder Name=\"FTP\" Family=\"RFC\" Version=\"1.0\" "
              "Vendor=\"Ovela Ltd.\">\n"
              "<Ovela:Binding Value=\"21\" Host=\"TCP\" Type=\"TCP/UDP Port\"/>\n"
              "</Ovela:ProtocolDecoder>\n");
}

struct NumberCase {
    std::uint32_t version;
    std::uint32_t value;
    const char* versionText;
    const char* valueText;
};

void PrintTo(const NumberCase& row, std::ostream* os) {
    *os << "version " << row.versionText << ", value " << row.valueText;
}

class ConfigurationDocumentNumbers : public ::testing::TestWithParam<NumberCase> {};

// Both halves of the version and a binding's value are unsigned decimals
// without leading zeros: a hex digit, a zero pad or a sign would show here.
TEST_P(ConfigurationDocumentNumbers, WritesUnsignedDecimals) {
    const NumberCase& row = GetParam();
    ModuleDescriptor descriptor("RFC", "959", "FTP", row.version, "Ovela Ltd.");
    descriptor.AddBinding(row.value, "TCP", "TCP/UDP Port", "");
    const std::string document = DocumentOf(descriptor);
    EXPECT_NE(document.find(std::string(" Version=\"") + row.versionText + "\" "),
              std::string::npos)
        << document;
    EXPECT_NE(document.find(std::string(" Value=\"") + row.valueText + "\" "), std::string::npos)
        << document;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigurationDocumentNumbers,
    ::testing::Values(NumberCase{0x10000, 20, "1.0", "20"}, NumberCase{0x0002000A, 0, "2.10", "0"},
                      NumberCase{0x00000001, 65536, "0.1", "65536"},
                      NumberCase{0xFFFFFFFF, 0xFFFFFFFF, "65535.65535", "4294967295"}));

TEST(ConfigurationDocument, EscapesTheCharactersXmlReserves) {
    ModuleDescriptor descriptor("R&D", "959", "<FTP>", 0x10000, "O'Hara \"Labs\"");
    descriptor.AddBinding(21, "T&P", "a<b>c", "it's \"it\"");
    EXPECT_EQ(DocumentOf(descriptor),
              "<?xml version=\"1.0\"?>\n"
              "<Ovela:ProtocolDecoder Name=\"&lt;FTP&gt;\" Family=\"R&amp;D\" Version=\"1.0\" "
              "Vendor=\"O&apos;Hara &quot;Labs&quot;\">\n"
              "<Ovela:Binding Value=\"21\" Host=\"T&amp;P\" Type=\"a&lt;b&gt;c\" "
              "Name=\"it&apos;s &quot;it&quot;\"/>\n"
              "</Ovela:ProtocolDecoder>\n");
}

TEST(ConfigurationDocument, ExtraTextFollowsTheOpeningTagVerbatim) {
    ModuleDescriptor descriptor("RFC", "959", "FTP", 0x10000, "Ovela Ltd.");
    descriptor.AddBinding(21, "TCP", "TCP/UDP Port", "FTP-Control");
    EXPECT_EQ(DocumentOf(descriptor, "<Ovela:Note Text=\"a&b\"/>"),
              "<?xml version=\"1.0\"?>\n"
              "<Ovela:ProtocolDecoder Name=\"FTP\" Family=\"RFC\" Version=\"1.0\" "
              "Vendor=\"Ovela Ltd.\">\n"
              "<Ovela:Note Text=\"a&b\"/>"
              "<Ovela:Binding Value=\"21\" Host=\"TCP\" Type=\"TCP/UDP Port\" "
              "Name=\"FTP-Control\"/>\n"
              "</Ovela:ProtocolDecoder>\n");
}

TEST(ConfigurationDocument, DescriptorKeepsWhatItWasGiven) {
    char family[] = "RFC";
    ModuleDescriptor descriptor(family, "959", "FTP", 0x10000, "Ovela Ltd.");
    std::strcpy(family, "XYZ");  // the descriptor holds its own copy
    EXPECT_EQ(descriptor.family, "RFC");
    EXPECT_EQ(descriptor.number, "959");
    EXPECT_EQ(descriptor.version >> 16, 1u);
    EXPECT_EQ(descriptor.version & 0xFFFFu, 0u);
    EXPECT_TRUE(descriptor.bindings.empty());
}

}  // namespace

// The module as a Windows host meets it: Ovp_RFC_959_FTP.dll loaded with
// LoadLibrary, its two entry points found with GetProcAddress, decoders
// driven through the interface only, the DLL freed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "HostAttributeIds.h"
#include "OvaHostFakes.h"
#include "OvdIP_Common.h"
#include "WindowsHost.h"

namespace {

using ova_test::AnyLayerContext;
using ova_test::FakeMessageBuffer;
using ova_test::kHostIds;
using ova_test::MakeDecodeInfo;
using ova_test::RecordingAttributeSet;
using ova_test::RecordingDisplaySink;
using ova_test::RecordingSite;
using ova_windows_test::IsMapped;
using ova_windows_test::LoadedModule;

constexpr char kModuleDll[] = "Ovp_RFC_959_FTP.dll";

constexpr char kDefaultDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<Ovela:ProtocolDecoder Name=\"FTP\" Family=\"RFC\" Version=\"1.0\" Vendor=\"Ovela Ltd.\">\n"
    "<Ovela:Binding Value=\"20\" Host=\"TCP\" Type=\"TCP/UDP Port\" Name=\"FTP-Data\"/>\n"
    "<Ovela:Binding Value=\"21\" Host=\"TCP\" Type=\"TCP/UDP Port\" Name=\"FTP-Control\"/>\n"
    "</Ovela:ProtocolDecoder>\n";

struct ControlLine {
    const char* name;
    const char* text;
    std::uint32_t destinationAddress;
    std::vector<std::string> expectedCalls;  // each must appear, in this order
};

// Control lines as FTP clients and servers send them, one per message.
std::vector<ControlLine> ControlLines() {
    const std::int64_t portSession =
        OvdIP_GenerateSessionID(0xC0A8000A, 1025, 0x0A000001, 20);
    return {
        {"user", "USER anonymous\r\n", 0, {"SetInt32(102,2)", "SetInt32(101,9)"}},
        {"retr_name_with_blanks", "RETR my report 2026.txt\r\n", 0,
         {"SetInt32(102,2)", "SetString(103,\"my report 2026.txt\")", "SetInt32(101,1)"}},
        {"port", "PORT 192,168,0,10,4,1\r\n", 0x0A000001,
         {"SetInt32(102,2)", "SetUInt32(105,0xC0A8000A)", "SetUInt16(106,1025)",
          "SetInt64(109," + std::to_string(portSession) + ")", "GetValue(111)",
          "SetInt32(101,3)"}},
        {"reply_227", "227 Entering Passive Mode (192,168,0,1,19,137)\r\n", 0,
         {"SetInt32(102,2)", "SetUInt32(107,0xC0A80001)", "SetUInt16(108,5001)",
          "SetInt32(101,4)"}},
        {"reply_150", "150 Opening BINARY mode data connection for x (1500 bytes).\r\n", 0,
         {"SetInt32(102,2)", "SetInt32(104,1500)", "SetInt32(101,21)"}},
        {"reply_226", "226 Transfer complete (1500 bytes)\r\n", 0,
         {"SetInt32(102,2)", "SetInt32(101,5)"}},
    };
}

// True when `wanted` appear in `calls` in this order (others may lie between).
bool ContainsInOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted) {
    auto at = calls.begin();
    for (const auto& call : wanted) {
        at = std::find(at, calls.end(), call);
        if (at == calls.end()) return false;
        ++at;
    }
    return true;
}

std::string Joined(const std::vector<std::string>& calls) {
    std::string text;
    for (const auto& call : calls) text += call + " ";
    return text;
}

TEST(WindowsHostLoad, LoadsDecodesDisplaysAndUnloads) {
    ASSERT_FALSE(IsMapped(kModuleDll));
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << "LoadLibrary failed: " << GetLastError();
    ASSERT_NE(module.getDecoder(), nullptr);
    ASSERT_NE(module.getXmlConfig(), nullptr);

    IOvaProtocolDecoder* first = nullptr;
    IOvaProtocolDecoder* second = nullptr;
    ASSERT_EQ(module.getDecoder()(0, &first), kOvaOk);
    ASSERT_EQ(module.getDecoder()(7, &second), kOvaOk);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    RecordingSite site(kHostIds);
    ASSERT_EQ(first->Initialise(&site), kOvaOk);
    EXPECT_EQ(site.calls.size(), kHostIds.size());

    for (const auto& line : ControlLines()) {
        SCOPED_TRACE(line.name);
        FakeMessageBuffer buffer(line.text);
        RecordingAttributeSet attributes;
        auto info = MakeDecodeInfo(kOvaRestOfMessage, line.destinationAddress);
        EXPECT_EQ(first->Decode(&buffer, &attributes, &info, AnyLayerContext()), kOvaOk);
        EXPECT_TRUE(ContainsInOrder(attributes.calls, line.expectedCalls)) << Joined(attributes.calls);
        EXPECT_EQ(buffer.position(), static_cast<std::int32_t>(buffer.size()));
    }

    // Display needs no Initialise: the second decoder renders a frame.
    FakeMessageBuffer frame("220 Ready\r\n");
    RecordingDisplaySink sink;
    auto info = MakeDecodeInfo(kOvaRestOfMessage);
    EXPECT_EQ(second->Display(&frame, &sink, &info, AnyLayerContext()), kOvaOk);
    ASSERT_EQ(sink.texts.size(), 2u);
    EXPECT_EQ(sink.texts[0].style, kOvaDisplayStyleText);
    EXPECT_EQ(sink.texts[0].text, "\n*** Application Frame ***\n");
    EXPECT_EQ(sink.texts[1].text, "220 Ready..");
    EXPECT_EQ(frame.position(), 11);

    first->Release();
    second->Release();
    EXPECT_TRUE(module.Unload());
    EXPECT_FALSE(IsMapped(kModuleDll));
}

TEST(WindowsHostLoad, ConfigurationDocumentThroughTheExport) {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << "LoadLibrary failed: " << GetLastError();
    ASSERT_NE(module.getXmlConfig(), nullptr);

    std::int32_t length = 0;
    EXPECT_EQ(module.getXmlConfig()(nullptr, 0, &length), kOvaOk);
    EXPECT_EQ(length, static_cast<std::int32_t>(sizeof kDefaultDocument));

    std::vector<char> document(static_cast<std::size_t>(length), 'x');
    std::int32_t written = 0;
    EXPECT_EQ(module.getXmlConfig()(document.data(), length, &written), kOvaOk);
    EXPECT_STREQ(document.data(), kDefaultDocument);
    EXPECT_EQ(written, static_cast<std::int32_t>(sizeof kDefaultDocument - 1));

    // A cut copy stays terminated inside the caller's buffer.
    char cut[100];
    EXPECT_EQ(module.getXmlConfig()(cut, sizeof cut, &written), kOvaOk);
    EXPECT_EQ(std::string(cut), std::string(kDefaultDocument, sizeof cut - 1));
    EXPECT_EQ(written, static_cast<std::int32_t>(sizeof kDefaultDocument - 1));
    EXPECT_TRUE(module.Unload());
}

TEST(WindowsHostLoad, ReloadStartsFromAFreshModule) {
    // Each load builds the module-wide objects again, so the first document
    // request of the second load again finds no bindings and appends two.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        LoadedModule module;
        ASSERT_TRUE(module.loaded());
        std::int32_t length = 0;
        EXPECT_EQ(module.getXmlConfig()(nullptr, 0, &length), kOvaOk);
        EXPECT_EQ(length, static_cast<std::int32_t>(sizeof kDefaultDocument));
        IOvaProtocolDecoder* decoder = nullptr;
        ASSERT_EQ(module.getDecoder()(0, &decoder), kOvaOk);
        decoder->Release();
        EXPECT_TRUE(module.Unload());
        EXPECT_FALSE(IsMapped(kModuleDll));
    }
}

}  // namespace

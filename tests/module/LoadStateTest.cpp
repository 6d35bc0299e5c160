// The module as loaded, before any Initialise: no test in this binary may
// resolve ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DecodeFTP.h"
#include "ModuleTestSupport.h"

namespace {

TEST(ModuleLoad, RegistryHoldsElevenUnresolvedIdsInByteOrder) {
    const auto& entries = g_attributeRegistry.entries();
    ASSERT_EQ(entries.size(), 11u);
    std::string previous;
    for (const auto& [name, id] : entries) {
        EXPECT_LT(previous, name);
        EXPECT_EQ(id->load(), -1) << name;
        previous = name;
    }
    EXPECT_EQ(entries.begin()->first, "ATTR_ID_FTP_EVENT");
}

TEST(ModuleLoad, DecodeBeforeInitialiseWritesUnderMinusOne) {
    ova_test::FakeMessageBuffer buffer("RETR a.txt\r\n");
    ova_test::RecordingAttributeSet attributes;
    OvaDecodeInfo info = ova_test::MakeDecodeInfo(-1);
    IOvaProtocolDecoder* decoder = CreateDecoder();
    EXPECT_EQ(decoder->Decode(&buffer, &attributes, &info, ova_test::AnyLayerContext()), kOvaOk);
    decoder->Release();
    EXPECT_EQ(
        attributes.calls,
        (std::vector<std::string>{"SetInt32(-1,2)", "SetString(-1,\"a.txt\")", "SetInt32(-1,1)"}));
}

TEST(ModuleLoad, ByteOrderPutsUpperCaseBeforeLowerCaseAndPrefixesFirst) {
    AttributeRegistry registry;
    std::atomic<std::int32_t> a{-1}, b{-1}, c{-1}, d{-1};
    registry.RegisterAttribute("ATTR_b", &a);
    registry.RegisterAttribute("ATTR_B", &b);
    registry.RegisterAttribute("ATTR_\xE9", &c);  // a byte above 0x7F sorts last
    registry.RegisterAttribute("ATTR", &d);
    std::vector<std::string> names;
    for (const auto& [name, id] : registry.entries()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"ATTR", "ATTR_B", "ATTR_b", "ATTR_\xE9"}));
}

}  // namespace

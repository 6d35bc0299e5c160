// The two exports over the module-wide descriptor and application object, as
// linked into this test program (the loading tests use the built library).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "DefaultDocument.h"
#include "FakeLogService.h"
#include "IOvaProtocolDecoder.h"
#include "ModuleDescriptor.h"
#include "OvaWin32.h"

extern "C" OvaStatus OvaProtocolModuleGetDecoder(std::int32_t, IOvaProtocolDecoder**);
extern "C" OvaStatus OvaProtocolModuleGetXMLConfig(char*, std::int32_t, std::int32_t*);

namespace {

// Must stay the first test of this program: it needs a module on which no
// export has been called yet. The one-time step connects the module's
// logger, which a scripted logging service sees: at the first export call,
// and at no later one.
TEST(ModuleExports, FirstCallsOnAFreshModule) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // Never destroyed: the module's logger may hold one of its objects until
    // the program ends.
    static auto& service = *new ova_test::FakeLogService;
    service.script.known = VARIANT_FALSE;  // the logger stays unconnected
    ASSERT_EQ(service.Register(), S_OK);

    EXPECT_EQ(g_moduleDescriptor.family, "RFC");
    EXPECT_EQ(g_moduleDescriptor.number, "959");
    EXPECT_EQ(g_moduleDescriptor.name, "FTP");
    EXPECT_EQ(g_moduleDescriptor.version, 0x10000u);
    EXPECT_EQ(g_moduleDescriptor.vendor, "Ovela Ltd.");
    EXPECT_TRUE(g_moduleDescriptor.bindings.empty());

    // The one-time step comes before the argument test.
    EXPECT_EQ(OvaProtocolModuleGetDecoder(0, nullptr), kOvaPointer);
    ASSERT_FALSE(service.calls.empty()) << "the first export call connects the logger";
    EXPECT_EQ(service.calls.front(), "Create(Server)");
    const std::size_t stepCalls = service.calls.size();
    EXPECT_TRUE(g_moduleDescriptor.bindings.empty()) << "only the document export adds bindings";

    IOvaProtocolDecoder* decoder = nullptr;
    ASSERT_EQ(OvaProtocolModuleGetDecoder(0, &decoder), kOvaOk);
    ASSERT_NE(decoder, nullptr);
    decoder->Release();

    std::int32_t length = 0;
    EXPECT_EQ(OvaProtocolModuleGetXMLConfig(nullptr, 0, &length), kOvaOk);
    EXPECT_EQ(length, kDefaultDocumentLength + 1);
    EXPECT_EQ(g_moduleDescriptor.bindings.size(), 2u);
    EXPECT_EQ(service.calls.size(), stepCalls) << "the step runs once";

    service.Revoke();
    CoUninitialize();
}

TEST(ModuleExports, DocumentExportKeepsTwoBindingsOverManyCalls) {
    for (int call = 0; call < 4; ++call) {
        std::vector<char> buffer(kDefaultDocumentLength + 1, '#');
        std::int32_t length = 0;
        EXPECT_EQ(OvaProtocolModuleGetXMLConfig(buffer.data(),
                                                static_cast<std::int32_t>(buffer.size()), &length),
                  kOvaOk);
        EXPECT_EQ(length, kDefaultDocumentLength);
        EXPECT_STREQ(buffer.data(), kDefaultDocument);
    }
    ASSERT_EQ(g_moduleDescriptor.bindings.size(), 2u);
    EXPECT_EQ(g_moduleDescriptor.bindings[0].value, 20u);
    EXPECT_EQ(g_moduleDescriptor.bindings[1].value, 21u);
    EXPECT_EQ(OvaProtocolModuleGetXMLConfig(nullptr, 0, nullptr), kOvaOk);
}

class DecoderExportFirstArgument : public ::testing::TestWithParam<std::int32_t> {};

// The first argument is the host's business; no value changes the outcome.
TEST_P(DecoderExportFirstArgument, IsIgnored) {
    EXPECT_EQ(OvaProtocolModuleGetDecoder(GetParam(), nullptr), kOvaPointer);
    IOvaProtocolDecoder* decoder = nullptr;
    ASSERT_EQ(OvaProtocolModuleGetDecoder(GetParam(), &decoder), kOvaOk);
    ASSERT_NE(decoder, nullptr);
    decoder->Release();
}

INSTANTIATE_TEST_SUITE_P(Values, DecoderExportFirstArgument,
                         ::testing::Values(0, 1, -1, 0x12345678,
                                           std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()));

TEST(ModuleExports, EveryCallCreatesItsOwnDecoder) {
    IOvaProtocolDecoder* first = nullptr;
    IOvaProtocolDecoder* second = nullptr;
    ASSERT_EQ(OvaProtocolModuleGetDecoder(0, &first), kOvaOk);
    ASSERT_EQ(OvaProtocolModuleGetDecoder(0, &second), kOvaOk);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Each is ended by its own Release; the sanitizers catch a shared object.
    first->Release();
    EXPECT_EQ(second->Terminate(), kOvaOk);
    second->Release();
}

}  // namespace

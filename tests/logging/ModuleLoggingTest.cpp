// The module as a host loads it, with the real logging service registered:
// the success line of Decode, silence where nothing may reach the service,
// whole lines from many threads, and the logger's release at unload. The
// same body runs on Linux (our COM subset) and on Windows (the real COM
// runtime, under Wine): the host registers the service's classes with
// CoRegisterClassObject, then loads the module, which finds the service
// through CoCreateInstance and OleRun.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "IOvaLogService.h"
#include "IOvaProtocolDecoder.h"
#include "LogServiceTest.h"
#include "ModuleLibrary.h"
#include "OvaFtpModuleFacts.h"
#include "OvaHostFakes.h"
#include "OvaLogService.h"
#include "OvaWin32.h"

namespace {

using ova_test::CreateLogServer;
using ova_test::DecodeText;
using ova_test::kSuccessLine;
using ova_test::ModuleLibrary;
using ova_test::NewUnnamedDecoder;

constexpr const char* kPortCommand = "PORT 192,168,0,10,4,1\r\n";

// Everything on the test's thread: COM registrations belong to the apartment
// that made them.
class ModuleLoggingTest : public ova_test::LogServiceTest {
protected:
    void RegisterAt(std::int32_t threshold) {
        ASSERT_NO_FATAL_FAILURE(LogServiceTest::RegisterAt(threshold));
        ASSERT_EQ(CreateLogServer(), S_OK) << "CoRegisterClassObject must make the class creatable";
        OvaLogServiceResetCounts();
    }
};

TEST_F(ModuleLoggingTest, SuccessfulDecodePostsOneLineWithTheDecodersPosition) {
    RegisterAt(20000);
    ModuleLibrary module(OVA_MODULE_PATH);
    ASSERT_TRUE(module.loaded()) << module.error();
    IOvaProtocolDecoder* decoder = NewUnnamedDecoder(module.getDecoder);
    ASSERT_NE(decoder, nullptr);
    EXPECT_GT(OvaLogServiceCallCount(), 0u) << "the first export connects the logger";
    EXPECT_EQ(OvaLogServiceLogCount(), 0u);

    EXPECT_EQ(DecodeText(decoder, kPortCommand), kOvaOk);
    EXPECT_EQ(OvaLogServiceLogCount(), 1u);
    decoder->Release();
    EXPECT_EQ(module.Unload(), 0);

    const auto lines = SinkLines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kSuccessLine)) << lines[0];
    EXPECT_GT(std::stoi(match[1].str()), 0);
}

TEST_F(ModuleLoggingTest, AboveTheLevelDecodeMakesNoServiceCall) {
    RegisterAt(20001);
    ModuleLibrary module(OVA_MODULE_PATH);
    ASSERT_TRUE(module.loaded()) << module.error();
    IOvaProtocolDecoder* decoder = NewUnnamedDecoder(module.getDecoder);
    ASSERT_NE(decoder, nullptr);
    const std::uint64_t callsBefore = OvaLogServiceCallCount();
    EXPECT_GT(callsBefore, 0u) << "the logger did connect";
    EXPECT_EQ(DecodeText(decoder, kPortCommand), kOvaOk);
    EXPECT_EQ(OvaLogServiceCallCount(), callsBefore);
    decoder->Release();
    EXPECT_EQ(module.Unload(), 0);
    EXPECT_TRUE(SinkLines().empty());
}

TEST_F(ModuleLoggingTest, WithoutARegisteredServiceNothingReachesIt) {
    OvaLogServiceSetThreshold(kFtpModuleLogCategory, 20000);
    ASSERT_EQ(CreateLogServer(), REGDB_E_CLASSNOTREG);
    ModuleLibrary module(OVA_MODULE_PATH);
    ASSERT_TRUE(module.loaded()) << module.error();
    IOvaProtocolDecoder* decoder = NewUnnamedDecoder(module.getDecoder);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(DecodeText(decoder, kPortCommand), kOvaOk);
    decoder->Release();
    EXPECT_EQ(module.Unload(), 0);
    EXPECT_EQ(OvaLogServiceCallCount(), 0u);
    EXPECT_EQ(OvaLogServiceLiveObjects(), 0);
    EXPECT_TRUE(SinkLines().empty());
}

TEST_F(ModuleLoggingTest, FailedDecodePostsNothing) {
    RegisterAt(20000);
    ModuleLibrary module(OVA_MODULE_PATH);
    ASSERT_TRUE(module.loaded()) << module.error();
    IOvaProtocolDecoder* decoder = NewUnnamedDecoder(module.getDecoder);
    ASSERT_NE(decoder, nullptr);
    const std::uint64_t callsBefore = OvaLogServiceCallCount();

    ova_test::FakeMessageBuffer buffer(kPortCommand);
    ova_test::RecordingAttributeSet attributes;
    OvaDecodeInfo info = ova_test::MakeDecodeInfo(kOvaRestOfMessage);
    EXPECT_EQ(decoder->Decode(nullptr, &attributes, &info, ova_test::AnyLayerContext()),
              kOvaPointer);
    EXPECT_EQ(decoder->Decode(&buffer, &attributes, &info, nullptr), kOvaPointer);
    info.version = 2;
    EXPECT_EQ(decoder->Decode(&buffer, &attributes, &info, ova_test::AnyLayerContext()),
              kOvaInvalidArg);
    decoder->Release();

    EXPECT_EQ(OvaLogServiceCallCount(), callsBefore);
    EXPECT_TRUE(SinkLines().empty());
}

// The host may decode on several threads; the category object obtained on the
// connecting thread is called from all of them, and every line stays whole.
TEST_F(ModuleLoggingTest, EightThreadsPostEveryLineWholeAndOnce) {
    constexpr int kThreads = 8;
    constexpr int kDecodesPerThread = 100;
    RegisterAt(20000);
    ModuleLibrary module(OVA_MODULE_PATH);
    ASSERT_TRUE(module.loaded()) << module.error();
    std::vector<IOvaProtocolDecoder*> decoders;
    for (int t = 0; t < kThreads; ++t) decoders.push_back(NewUnnamedDecoder(module.getDecoder));
    for (IOvaProtocolDecoder* decoder : decoders) ASSERT_NE(decoder, nullptr);

    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDecodesPerThread; ++i) {
                if (DecodeText(decoders[t], kPortCommand) != kOvaOk) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (IOvaProtocolDecoder* decoder : decoders) decoder->Release();
    EXPECT_EQ(module.Unload(), 0);

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    const auto lines = SinkLines();
    EXPECT_EQ(OvaLogServiceLogCount(), static_cast<std::uint64_t>(kThreads * kDecodesPerThread));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kDecodesPerThread));
    std::string firstPosition;
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kSuccessLine)) << line;
        if (firstPosition.empty()) firstPosition = match[1].str();
        EXPECT_EQ(match[1].str(), firstPosition);
    }
}

// On a thread of its own, whose COM count only this test touches, which also
// registers the service there: it initialises twice, so that one
// CoUninitialize too many by the module shows as well as a missing one.
TEST(ModuleLoggingUnload, ReleasesEveryReferenceAndUninitialisesOnce) {
    std::thread([] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoInitialize(nullptr), S_FALSE);
        OvaLogServiceSetThreshold(kFtpModuleLogCategory, 20000);
        ASSERT_EQ(OvaLogServiceRegister(), S_OK);
        {
            ModuleLibrary module(OVA_MODULE_PATH);
            ASSERT_TRUE(module.loaded()) << module.error();
            IOvaProtocolDecoder* decoder = NewUnnamedDecoder(module.getDecoder);  // connects
            ASSERT_NE(decoder, nullptr);
            decoder->Release();
            EXPECT_EQ(OvaLogServiceLiveObjects(), 2) << "the category and the companion";
            EXPECT_EQ(module.Unload(), 0);
            EXPECT_FALSE(ModuleLibrary::IsMapped(OVA_MODULE_PATH))
                << "the module's destructors must have run";
        }
        EXPECT_EQ(OvaLogServiceLiveObjects(), 0);

        CoUninitialize();
        EXPECT_EQ(CreateLogServer(), S_OK) << "the module uninitialised COM more than once";
        OvaLogServiceRevoke();
        CoUninitialize();
        EXPECT_EQ(CreateLogServer(), CO_E_NOTINITIALIZED) << "the module did not uninitialise COM";
    }).join();
}

}  // namespace

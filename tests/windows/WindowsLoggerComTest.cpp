// The module's logger on the real COM runtime: a Windows host registers the
// logging service's classes with CoRegisterClassObject, then loads the module
// with LoadLibrary; the module finds the service through CoCreateInstance and
// OleRun and posts its lines as BSTRs converted with MultiByteToWideChar.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "IOvaLogService.h"
#include "LogServiceTest.h"
#include "OvaHostFakes.h"
#include "OvaLogService.h"
#include "WindowsHost.h"

namespace {

using ova_test::CreateLogServer;
using ova_test::DecodeText;
using ova_test::kFtpLogCategory;
using ova_test::kSuccessLine;
using ova_test::NewUnnamedDecoder;
using ova_windows_test::IsMapped;
using ova_windows_test::LoadedModule;

constexpr char kModuleDll[] = "Ovp_RFC_959_FTP.dll";
constexpr char kPortCommand[] = "PORT 192,168,0,10,4,1\r\n";

// Everything on one thread: COM registrations belong to the apartment that
// made them.
class WindowsLoggerCom : public ova_test::LogServiceTest {
protected:
    void RegisterAt(std::int32_t threshold) {
        ASSERT_NO_FATAL_FAILURE(LogServiceTest::RegisterAt(threshold));
        ASSERT_EQ(CreateLogServer(), S_OK) << "CoRegisterClassObject must make the class creatable";
        OvaLogServiceResetCounts();
    }
};

TEST_F(WindowsLoggerCom, RegisteredServiceReceivesTheSuccessLine) {
    RegisterAt(20000);
    LoadedModule module(kModuleDll);
    ASSERT_TRUE(module.loaded()) << GetLastError();
    IOvaProtocolDecoder* decoder = NewUnnamedDecoder(module.getDecoder());
    ASSERT_NE(decoder, nullptr);
    EXPECT_GT(OvaLogServiceCallCount(), 0u) << "the first export connects the logger";
    EXPECT_EQ(OvaLogServiceLogCount(), 0u);

    EXPECT_EQ(DecodeText(decoder, kPortCommand), kOvaOk);
    EXPECT_EQ(OvaLogServiceLogCount(), 1u);
    decoder->Release();
    EXPECT_TRUE(module.Unload());

    const auto lines = SinkLines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kSuccessLine)) << lines[0];
    EXPECT_GT(std::stoi(match[1].str()), 0);
}

TEST_F(WindowsLoggerCom, AboveTheLevelDecodeMakesNoServiceCall) {
    RegisterAt(20001);
    LoadedModule module(kModuleDll);
    IOvaProtocolDecoder* decoder = NewUnnamedDecoder(module.getDecoder());
    ASSERT_NE(decoder, nullptr);
    const std::uint64_t callsBefore = OvaLogServiceCallCount();
    EXPECT_GT(callsBefore, 0u) << "the logger did connect";
    EXPECT_EQ(DecodeText(decoder, kPortCommand), kOvaOk);
    EXPECT_EQ(OvaLogServiceCallCount(), callsBefore);
    decoder->Release();
    EXPECT_TRUE(module.Unload());
    EXPECT_TRUE(SinkLines().empty());
}

TEST_F(WindowsLoggerCom, WithoutARegisteredServiceTheLoggerStaysSilent) {
    OvaLogServiceSetThreshold(kFtpLogCategory, 20000);
    ASSERT_EQ(CreateLogServer(), REGDB_E_CLASSNOTREG);
    LoadedModule module(kModuleDll);
    IOvaProtocolDecoder* decoder = NewUnnamedDecoder(module.getDecoder());
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(DecodeText(decoder, kPortCommand), kOvaOk);
    decoder->Release();
    EXPECT_TRUE(module.Unload());
    EXPECT_EQ(OvaLogServiceCallCount(), 0u);
    EXPECT_EQ(OvaLogServiceLiveObjects(), 0);
    EXPECT_TRUE(SinkLines().empty());
}

// The host may decode on several threads; the category object obtained on the
// connecting thread is called from all of them, and every line stays whole.
TEST_F(WindowsLoggerCom, EightDecodingThreadsPostEveryLineWholeAndOnce) {
    constexpr int kThreads = 8;
    constexpr int kDecodesPerThread = 100;
    RegisterAt(20000);
    LoadedModule module(kModuleDll);
    std::vector<IOvaProtocolDecoder*> decoders;
    for (int t = 0; t < kThreads; ++t) decoders.push_back(NewUnnamedDecoder(module.getDecoder()));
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
    EXPECT_TRUE(module.Unload());

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    const auto lines = SinkLines();
    EXPECT_EQ(OvaLogServiceLogCount(), static_cast<std::uint64_t>(kThreads * kDecodesPerThread));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kDecodesPerThread));
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, kSuccessLine)) << line;
    }
}

// On a thread of its own, whose COM count only this test touches: it
// initialises twice, so that one CoUninitialize too many by the module shows
// as well as a missing one.
TEST(WindowsLoggerComUnload, ReleasesEveryReferenceAndUninitialisesOnce) {
    std::thread([] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoInitialize(nullptr), S_FALSE);
        OvaLogServiceSetThreshold(kFtpLogCategory, 20000);
        ASSERT_EQ(OvaLogServiceRegister(), S_OK);
        {
            LoadedModule module(kModuleDll);
            IOvaProtocolDecoder* decoder = NewUnnamedDecoder(module.getDecoder());  // connects
            ASSERT_NE(decoder, nullptr);
            decoder->Release();
            EXPECT_EQ(OvaLogServiceLiveObjects(), 2) << "the category and the companion";
            EXPECT_TRUE(module.Unload());
            EXPECT_FALSE(IsMapped(kModuleDll)) << "the module's destructors must have run";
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

// The module as a host loads it, with the real logging service registered:
// the success line of Decode, silence where nothing may reach the service,
// whole lines from many threads, and the logger's release at unload.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "IOvaLogService.h"
#include "IOvaProtocolDecoder.h"
#include "LogServiceTest.h"
#include "OvaHostFakes.h"
#include "OvaLogService.h"
#include "OvaWin32.h"

namespace {

using ova_test::DecodeText;
using ova_test::kFtpLogCategory;
using ova_test::kSuccessLine;

constexpr const char* kPortCommand = "PORT 192,168,0,10,4,1\r\n";

// The module, loaded by path and reached through its two exports only.
class LoadedModule {
public:
    LoadedModule() : handle_(dlopen(OVA_FTP_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ != nullptr) {
            getDecoder_ = reinterpret_cast<OvaProtocolModuleGetDecoderFn>(
                dlsym(handle_, kOvaGetDecoderExport));
        }
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule() { Unload(); }

    bool loaded() const { return getDecoder_ != nullptr; }

    IOvaProtocolDecoder* NewDecoder() { return ova_test::NewUnnamedDecoder(getDecoder_); }

    void Unload() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
        getDecoder_ = nullptr;
    }

private:
    void* handle_;
    OvaProtocolModuleGetDecoderFn getDecoder_ = nullptr;
};

bool ModuleStillMapped() {
    void* handle = dlopen(OVA_FTP_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

class ModuleLoggingTest : public ova_test::LogServiceTest {};

TEST_F(ModuleLoggingTest, SuccessfulDecodePostsOneLineWithTheDecodersPosition) {
    RegisterAt(20000);
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    IOvaProtocolDecoder* decoder = module.NewDecoder();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(DecodeText(decoder, kPortCommand), kOvaOk);
    decoder->Release();

    EXPECT_EQ(OvaLogServiceLogCount(), 1u);
    const auto lines = SinkLines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kSuccessLine)) << lines[0];
    EXPECT_GT(std::stoi(match[1].str()), 0);
}

TEST_F(ModuleLoggingTest, AboveTheLevelDecodeMakesNoServiceCall) {
    RegisterAt(20001);
    LoadedModule module;
    ASSERT_TRUE(module.loaded());
    IOvaProtocolDecoder* decoder = module.NewDecoder();
    ASSERT_NE(decoder, nullptr);
    const std::uint64_t callsBefore = OvaLogServiceCallCount();
    EXPECT_GT(callsBefore, 0u) << "the logger did connect";
    EXPECT_EQ(DecodeText(decoder, kPortCommand), kOvaOk);
    EXPECT_EQ(OvaLogServiceCallCount(), callsBefore);
    decoder->Release();
    EXPECT_TRUE(SinkLines().empty());
}

TEST_F(ModuleLoggingTest, WithoutARegisteredServiceNothingReachesIt) {
    OvaLogServiceSetThreshold(kFtpLogCategory, 20000);
    LoadedModule module;
    ASSERT_TRUE(module.loaded());
    IOvaProtocolDecoder* decoder = module.NewDecoder();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(DecodeText(decoder, kPortCommand), kOvaOk);
    decoder->Release();
    EXPECT_EQ(OvaLogServiceCallCount(), 0u);
    EXPECT_EQ(OvaLogServiceLiveObjects(), 0);
    EXPECT_TRUE(SinkLines().empty());
}

TEST_F(ModuleLoggingTest, FailedDecodePostsNothing) {
    RegisterAt(20000);
    LoadedModule module;
    ASSERT_TRUE(module.loaded());
    IOvaProtocolDecoder* decoder = module.NewDecoder();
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

TEST_F(ModuleLoggingTest, UnloadReleasesEveryReferenceAndUninitialisesOnce) {
    RegisterAt(20000);
    // On a thread of its own, whose COM count nothing else has touched. It
    // initialises twice itself, so that one CoUninitialize too many by the
    // module would show as well as a missing one.
    std::thread([] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoInitialize(nullptr), S_FALSE);
        {
            LoadedModule module;
            ASSERT_TRUE(module.loaded());
            IOvaProtocolDecoder* decoder = module.NewDecoder();  // connects
            ASSERT_NE(decoder, nullptr);
            decoder->Release();
            EXPECT_EQ(OvaLogServiceLiveObjects(), 2) << "the category and the companion";
            module.Unload();
            ASSERT_FALSE(ModuleStillMapped()) << "the module's destructors must have run";
        }
        EXPECT_EQ(OvaLogServiceLiveObjects(), 0);

        CoUninitialize();
        EXPECT_EQ(ova_test::CreateLogServer(), S_OK) << "the module uninitialised COM more than once";
        CoUninitialize();
        EXPECT_EQ(ova_test::CreateLogServer(), CO_E_NOTINITIALIZED)
            << "the module did not uninitialise COM";
    }).join();
}

TEST_F(ModuleLoggingTest, EightThreadsPostEveryLineWholeAndOnce) {
    constexpr int kThreads = 8;
    constexpr int kDecodesPerThread = 250;
    RegisterAt(20000);
    LoadedModule module;
    ASSERT_TRUE(module.loaded());
    std::vector<IOvaProtocolDecoder*> decoders;
    for (int i = 0; i < kThreads; ++i) decoders.push_back(module.NewDecoder());
    ASSERT_EQ(decoders.size(), static_cast<std::size_t>(kThreads));

    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDecodesPerThread; ++i) {
                if (DecodeText(decoders[t], kPortCommand) != kOvaOk) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (IOvaProtocolDecoder* decoder : decoders) decoder->Release();

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0);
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

}  // namespace

// The module as a host loads it, with the real logging service registered:
// the success line of Decode, silence where nothing may reach the service,
// whole lines from many threads, and the logger's release at unload.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "IOvaLogService.h"
#include "IOvaProtocolDecoder.h"
#include "OvaHostFakes.h"
#include "OvaLogService.h"
#include "OvaWin32.h"

namespace {

constexpr const char* kCategory = "ovela.fileformats.ovp_rfc_959_ftp";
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

    IOvaProtocolDecoder* NewDecoder() {
        IOvaProtocolDecoder* decoder = nullptr;
        if (getDecoder_(0, &decoder) != kOvaOk || decoder == nullptr) return nullptr;
        ova_test::RecordingSite site({});
        decoder->Initialise(&site);
        return decoder;
    }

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

OvaStatus DecodeText(IOvaProtocolDecoder* decoder, const char* text) {
    ova_test::FakeMessageBuffer buffer(text);
    ova_test::RecordingAttributeSet attributes;
    OvaDecodeInfo info = ova_test::MakeDecodeInfo(kOvaRestOfMessage, 0x0A000001);
    return decoder->Decode(&buffer, &attributes, &info, ova_test::AnyLayerContext());
}

// 2024-05-01T12:34:56.123456Z ovela.fileformats.ovp_rfc_959_ftp 20000 DecodeFTP.cpp:81 Decoded message layer OK
const std::regex kSuccessLine(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ovela\.fileformats\.ovp_rfc_959_ftp 20000 )"
    R"(DecodeFTP\.cpp:(\d+) Decoded message layer OK$)");

class ModuleLoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        sink_ = std::tmpfile();
        ASSERT_NE(sink_, nullptr);
        OvaLogServiceClearCategories();
        OvaLogServiceSetSink(sink_);
        OvaLogServiceResetCounts();
    }
    void TearDown() override {
        OvaLogServiceRevoke();
        OvaLogServiceSetSink(nullptr);
        std::fclose(sink_);
        CoUninitialize();
    }

    void RegisterAt(std::int32_t threshold) {
        OvaLogServiceSetThreshold(kCategory, threshold);
        ASSERT_EQ(OvaLogServiceRegister(), S_OK);
    }

    std::vector<std::string> SinkLines() {
        std::fflush(sink_);
        std::rewind(sink_);
        std::vector<std::string> lines;
        std::string line;
        for (int c = std::fgetc(sink_); c != EOF; c = std::fgetc(sink_)) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        if (!line.empty()) lines.push_back(line + "(unterminated)");
        return lines;
    }

    std::FILE* sink_ = nullptr;
};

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
    OvaLogServiceSetThreshold(kCategory, 20000);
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
        IUnknown* server = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_OvaLogServer, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IUnknown, reinterpret_cast<void**>(&server)),
                  S_OK)
            << "the module uninitialised COM more than once";
        if (server != nullptr) server->Release();
        CoUninitialize();
        server = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_OvaLogServer, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IUnknown, reinterpret_cast<void**>(&server)),
                  CO_E_NOTINITIALIZED)
            << "the module did not uninitialise COM";
        if (server != nullptr) server->Release();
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

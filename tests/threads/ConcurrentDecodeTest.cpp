// The module as a multi-threaded host uses it: a freshly loaded copy whose
// two exports are first called by two threads at once, then eight threads
// decoding real control lines on attribute sets of their own while another
// thread runs Initialise again and again, with the logging service at the
// level of the success line. Built in the tsan preset, any data race fails
// the run; here the test checks what a host sees: every decode gives the
// attributes a lone decode gives, and the service gets every line whole and
// once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "HostAttributeIds.h"
#include "IOvaProtocolDecoder.h"
#include "LogServiceTest.h"
#include "OvaHostFakes.h"
#include "OvaLogService.h"
#include "OvaWin32.h"
#include "SampleControlLines.h"

namespace {

namespace fs = std::filesystem;
using ova_test::FakeMessageBuffer;
using ova_test::kHostIds;
using ova_test::kSuccessLine;
using ova_test::RecordingAttributeSet;
using ova_test::RecordingSite;

constexpr int kDecodingThreads = 8;
constexpr int kRoundsPerThread = 40;

// Real control lines: the project's sample capture.
const auto& kLines = ova_test::kSampleControlLines;
constexpr int kLineCount = static_cast<int>(sizeof kLines / sizeof kLines[0]);

// A copy of the module under a name of its own: dlopen of the built path
// would return the already loaded library, whose first calls are long past.
class FreshModule {
public:
    FreshModule() {
        const fs::path original(OVA_FTP_MODULE_PATH);
        // Beside the original, so that its run path finds the platform libraries.
        path_ =
            original.parent_path() / (original.stem().string() + ".threads" +
                                      std::to_string(::getpid()) + original.extension().string());
        fs::copy_file(original, path_, fs::copy_options::overwrite_existing);
        handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ != nullptr) {
            getDecoder = reinterpret_cast<OvaProtocolModuleGetDecoderFn>(
                ::dlsym(handle_, kOvaGetDecoderExport));
            getXMLConfig = reinterpret_cast<OvaProtocolModuleGetXMLConfigFn>(
                ::dlsym(handle_, kOvaGetXMLConfigExport));
        }
    }
    FreshModule(const FreshModule&) = delete;
    FreshModule& operator=(const FreshModule&) = delete;
    ~FreshModule() {
        if (handle_ != nullptr) ::dlclose(handle_);
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    bool loaded() const { return getDecoder != nullptr && getXMLConfig != nullptr; }

    OvaProtocolModuleGetDecoderFn getDecoder = nullptr;
    OvaProtocolModuleGetXMLConfigFn getXMLConfig = nullptr;

private:
    fs::path path_;
    void* handle_ = nullptr;
};

std::vector<std::string> DecodeCalls(IOvaProtocolDecoder* decoder, const char* line,
                                     OvaStatus& status) {
    FakeMessageBuffer buffer(line);
    RecordingAttributeSet attributes;
    attributes.ScriptValue(ova_test::kIpDestAddress,
                           RecordingAttributeSet::UInt32Value(0x7F000001));
    OvaDecodeInfo info = ova_test::MakeDecodeInfo(kOvaRestOfMessage, 0x7F000001);
    status = decoder->Decode(&buffer, &attributes, &info, ova_test::AnyLayerContext());
    return attributes.calls;
}

std::string DocumentOf(OvaProtocolModuleGetXMLConfigFn getXMLConfig) {
    std::vector<char> buffer(2048, '\0');
    getXMLConfig(buffer.data(), static_cast<std::int32_t>(buffer.size()), nullptr);
    return buffer.data();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The service registered at the success line's level.
class ConcurrentDecodeTest : public ova_test::LogServiceTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LogServiceTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(RegisterAt(20000));
        OvaLogServiceResetCounts();
    }
};

TEST_F(ConcurrentDecodeTest, FirstCallsDecodersAndInitialiseRunTogether) {
    FreshModule module;
    ASSERT_TRUE(module.loaded()) << ::dlerror();

    // Two threads make the module's first calls at the same moment, each
    // calling both exports, in opposite orders.
    IOvaProtocolDecoder* firstDecoders[2] = {nullptr, nullptr};
    std::string documents[2];
    {
        std::latch start(2);
        std::thread a([&] {
            start.arrive_and_wait();
            module.getDecoder(0, &firstDecoders[0]);
            documents[0] = DocumentOf(module.getXMLConfig);
        });
        std::thread b([&] {
            start.arrive_and_wait();
            documents[1] = DocumentOf(module.getXMLConfig);
            module.getDecoder(0, &firstDecoders[1]);
        });
        a.join();
        b.join();
    }
    for (const std::string& document : documents) {
        EXPECT_EQ(Count(document, "<Ovela:Binding"), 2) << document;
        EXPECT_EQ(document, documents[0]);
    }
    ASSERT_NE(firstDecoders[0], nullptr);
    ASSERT_NE(firstDecoders[1], nullptr);
    // The one-time step connected the logger once: one category object and
    // one companion are alive, not two of each.
    EXPECT_EQ(OvaLogServiceLiveObjects(), 2);

    RecordingSite site(kHostIds);
    ASSERT_EQ(firstDecoders[0]->Initialise(&site), kOvaOk);

    // What a lone decode of each line writes.
    std::vector<std::vector<std::string>> expected;
    for (const char* line : kLines) {
        OvaStatus status = kOvaFail;
        expected.push_back(DecodeCalls(firstDecoders[0], line, status));
        ASSERT_EQ(status, kOvaOk) << line;
        ASSERT_FALSE(expected.back().empty()) << line;
    }
    OvaLogServiceResetCounts();
    const long linesBefore = static_cast<long>(SinkLines().size());
    ASSERT_EQ(linesBefore, kLineCount);

    std::vector<IOvaProtocolDecoder*> decoders;
    for (int t = 0; t < kDecodingThreads; ++t) {
        IOvaProtocolDecoder* decoder = nullptr;
        ASSERT_EQ(module.getDecoder(0, &decoder), kOvaOk);
        decoders.push_back(decoder);
    }

    std::atomic<bool> decoding{true};
    std::atomic<int> initialisations{0};
    std::latch start(kDecodingThreads + 1);
    std::vector<int> mismatches(kDecodingThreads, 0);
    std::vector<int> failures(kDecodingThreads, 0);
    std::thread initialiser([&] {
        RecordingSite again(kHostIds);
        start.arrive_and_wait();
        while (decoding.load()) {
            if (firstDecoders[1]->Initialise(&again) == kOvaOk) ++initialisations;
            again.calls.clear();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kDecodingThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRoundsPerThread; ++round) {
                for (int i = 0; i < kLineCount; ++i) {
                    const int line = (i + t * 3) % kLineCount;  // threads out of step
                    OvaStatus status = kOvaFail;
                    if (DecodeCalls(decoders[t], kLines[line], status) != expected[line]) {
                        ++mismatches[t];
                    }
                    if (status != kOvaOk) ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    decoding = false;
    initialiser.join();

    for (int t = 0; t < kDecodingThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
    EXPECT_GT(initialisations.load(), 0);

    const std::uint64_t decodes =
        static_cast<std::uint64_t>(kDecodingThreads) * kRoundsPerThread * kLineCount;
    EXPECT_EQ(OvaLogServiceLogCount(), decodes);
    const std::vector<std::string> lines = SinkLines();
    ASSERT_EQ(lines.size(), decodes + kLineCount);
    int malformed = 0;
    for (const std::string& line : lines) {
        if (!std::regex_match(line, kSuccessLine)) {
            if (++malformed <= 3) ADD_FAILURE() << "not one whole line: " << line;
        }
    }
    EXPECT_EQ(malformed, 0);

    for (IOvaProtocolDecoder* decoder : decoders) decoder->Release();
    firstDecoders[0]->Release();
    firstDecoders[1]->Release();
}

}  // namespace

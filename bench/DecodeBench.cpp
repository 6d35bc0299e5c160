// Decode's cost per message as a host pays it: the built module loaded by
// path, a decoder from its export, fixed-size host objects that allocate
// nothing. A realistic mix of control lines (from the project's sample and
// other servers' captures) and the worst cases of the classifier: a line that
// matches nothing (every pattern tried), the table's last pattern, and a PORT
// with six three-digit numbers. Counters: time per message, and heap
// allocations per Decode (operator new and malloc, counted in this process).
//
// The *Logging variants load a second copy of the module after registering
// the logging service at the success line's level, with lines discarded.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FakeMessageBuffer.h"
#include "IOvaProtocolDecoder.h"
#include "OvaDecodeInfo.h"
#include "OvaFtpModuleFacts.h"
#include "OvaHostInterfaces.h"
#include "OvaLogService.h"
#include "OvaRetVal.h"
#include "OvaWin32.h"
#include "SampleControlLines.h"

struct OvaLayerContext {
    int unused;
};

namespace {

namespace fs = std::filesystem;

// Control messages as they appear in real sessions: the sample's dialogues
// (kSampleControlLines), then messages of other servers and clients from the
// shared captures (EPRT, EPSV, multi-line replies, byte counts, SITE).
const char* const kOtherCaptures[] = {
    "220 (Ftp Server)\r\n",
    "EPRT |2|2601:191:8500:2e00:7c0f:78e0:dc5b:f7c1|34325|\r\n",
    "200 EPRT command successful. Consider using EPSV\r\n",
    "SYST\r\n",
    "215 UNIX Type: L8\r\n",
    "211-Features:\n MDTM\n REST STREAM\n SIZE\r\n",
    "227 Entering Passive Mode (2,2,2,2,185,13).\r\n",
    "RETR index.html\r\n",
    "150 Opening BINARY mode data connection for index.html (39 bytes).\r\n",
    "EPSV\r\n",
    "229 Entering extended passive mode (|||21008|).\r\n",
    "STOR all-data-ipv6-passive-stor-appe.txt\r\n",
    "125 Data connection already open. Transfer starting.\r\n",
    "MLSD\r\n",
    "SIZE resume.doc\r\n",
    "213 39424\r\n",
    "250 CWD command successful\r\n",
    "SITE CHMOD 777 resume.doc\r\n",
    "425 Use PORT or PASV first.\r\n",
    "226-Options: -a -l \r\n226 4 matches total\r\n",
    "220-FileZilla Server 1.9.1\r\n220 Please visit https://filezilla-project.org/\r\n",
    "530 Login incorrect.\r\n",
};

constexpr std::int32_t kDestAddressId = 11;

class NumberingSite final : public IOvaDecoderSite {
public:
    OvaStatus GetAttributeId(char* name, std::int32_t* id) override {
        *id = std::strcmp(name, kAttrIpDestAddress) == 0 ? kDestAddressId : next_++;
        return kOvaOk;
    }

private:
    std::int32_t next_ = 1;
};

// Keeps the last value of each kind; allocates nothing.
class SinkAttributeSet final : public IOvaAttributeSet {
public:
    OvaStatus SetString(std::int32_t, const char* text, std::int32_t, std::int32_t,
                        std::int32_t) override {
        lastText = text;
        return kOvaOk;
    }
    OvaStatus SetInt32(std::int32_t, std::int32_t value, std::int32_t, std::int32_t,
                       std::int32_t) override {
        last = static_cast<std::uint64_t>(value);
        return kOvaOk;
    }
    OvaStatus SetUInt16(std::int32_t, std::uint16_t value, std::int32_t, std::int32_t,
                        std::int32_t) override {
        last = value;
        return kOvaOk;
    }
    OvaStatus SetUInt32(std::int32_t, std::uint32_t value, std::int32_t, std::int32_t,
                        std::int32_t) override {
        last = value;
        return kOvaOk;
    }
    OvaStatus SetInt64(std::int32_t, std::int64_t value, std::int32_t, std::int32_t,
                       std::int32_t) override {
        last = static_cast<std::uint64_t>(value);
        return kOvaOk;
    }
    OvaRetVal GetValue(std::int32_t, std::int32_t, std::int32_t) override {
        OvaRetVal record;
        record.status = kOvaOk;
        record.type = OvaTypeUInt32;
        record.value.i64 = 0;
        record.value.u32 = 0x0A000002;
        return record;
    }
    const char* lastText = nullptr;
    std::uint64_t last = 0;
};

// One copy of the module, loaded from a path of its own so that its one-time
// step (the logger's connection) runs when this process wants it.
class LoadedModule {
public:
    explicit LoadedModule(const char* tag) {
        const fs::path original(OVA_FTP_MODULE_PATH);
        path_ =
            original.parent_path() / (original.stem().string() + ".bench-" + tag + "-" +
                                      std::to_string(::getpid()) + original.extension().string());
        fs::copy_file(original, path_, fs::copy_options::overwrite_existing);
        handle_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            std::fprintf(stderr, "%s\n", ::dlerror());
            std::abort();
        }
        auto getDecoder =
            reinterpret_cast<OvaProtocolModuleGetDecoderFn>(::dlsym(handle_, kOvaGetDecoderExport));
        if (getDecoder == nullptr || getDecoder(0, &decoder) != kOvaOk) std::abort();
        NumberingSite site;
        decoder->Initialise(&site);
        std::error_code ignored;
        fs::remove(path_, ignored);  // mapped already
    }
    IOvaProtocolDecoder* decoder = nullptr;

private:
    fs::path path_;
    void* handle_ = nullptr;
};

LoadedModule& SilentModule() {
    static LoadedModule module("silent");
    return module;
}

LoadedModule& LoggingModule() {
    static LoadedModule* module = [] {
        CoInitialize(nullptr);
        OvaLogServiceSetSink(nullptr);  // lines are counted, not written
        OvaLogServiceSetThreshold(kFtpModuleLogCategory, 20000);
        OvaLogServiceRegister();
        return new LoadedModule("logging");
    }();
    return *module;
}

struct Line {
    const char* text;
    std::int32_t length;
};

void RunDecodes(benchmark::State& state, IOvaProtocolDecoder* decoder,
                const std::vector<Line>& lines) {
    ova_test::FakeMessageBuffer buffer;
    SinkAttributeSet attributes;
    OvaDecodeInfo info{};
    info.version = kOvaDecodeInfoVersion;
    info.layerLength = kOvaRestOfMessage;
    info.destinationAddress = 0x0A000002;
    OvaLayerContext context{};
    auto decodeAll = [&] {
        for (const Line& line : lines) {
            buffer.Show(line.text, line.length);
            benchmark::DoNotOptimize(decoder->Decode(&buffer, &attributes, &info, &context));
        }
    };
    for (auto _ : state) {
        decodeAll();
        benchmark::ClobberMemory();
    }
    const double messages =
        static_cast<double>(state.iterations()) * static_cast<double>(lines.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    // Allocations counted over passes of their own, outside the timed loop,
    // where the benchmark library allocates now and then.
    constexpr int kCountedPasses = 100;
    const std::uint64_t allocationsBefore = ova_test::AllocationCount();
    for (int pass = 0; pass < kCountedPasses; ++pass) decodeAll();
    const std::uint64_t allocations = ova_test::AllocationCount() - allocationsBefore;
    // Seconds per message, printed with its SI prefix ("76.2ns").
    state.counters["per_message"] =
        benchmark::Counter(messages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_decode"] =
        static_cast<double>(allocations) / (kCountedPasses * static_cast<double>(lines.size()));
}

std::vector<Line> Lines(std::initializer_list<const char*> texts) {
    std::vector<Line> lines;
    for (const char* text : texts)
        lines.push_back({text, static_cast<std::int32_t>(std::strlen(text))});
    return lines;
}

std::vector<Line> MixLines() {
    std::vector<Line> lines;
    auto add = [&lines](const char* text) {
        lines.push_back({text, static_cast<std::int32_t>(std::strlen(text))});
    };
    for (const char* text : ova_test::kSampleControlLines) add(text);
    for (const char* text : kOtherCaptures) add(text);
    return lines;
}

void BM_DecodeMix(benchmark::State& state) {
    RunDecodes(state, SilentModule().decoder, MixLines());
}
BENCHMARK(BM_DecodeMix);

void BM_DecodeNoMatch(benchmark::State& state) {
    RunDecodes(state, SilentModule().decoder,
               Lines({"XAUT 2 bWFsbG9yeUBleGFtcGxlLm9yZw== c29tZSBzZWNyZXQ=\r\n"}));
}
BENCHMARK(BM_DecodeNoMatch);

void BM_DecodeLastPattern(benchmark::State& state) {
    RunDecodes(state, SilentModule().decoder, Lines({"SIZE x\r\n"}));
}
BENCHMARK(BM_DecodeLastPattern);

void BM_DecodeFullPort(benchmark::State& state) {
    RunDecodes(state, SilentModule().decoder, Lines({"PORT 255,255,255,255,255,255\r\n"}));
}
BENCHMARK(BM_DecodeFullPort);

void BM_DecodeMixLogging(benchmark::State& state) {
    RunDecodes(state, LoggingModule().decoder, MixLines());
}
BENCHMARK(BM_DecodeMixLogging);

}  // namespace

BENCHMARK_MAIN();

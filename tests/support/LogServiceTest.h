// The module's logging as a host sees it through the real logging service: a
// fixture that gives the service a sink file and COM on the test's thread, the
// pattern of the decoder's success line, and the two calls the logging tests
// drive the module with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "IOvaLogService.h"
#include "IOvaProtocolDecoder.h"
#include "OvaFtpModuleFacts.h"
#include "OvaHostFakes.h"
#include "OvaLogService.h"
#include "OvaWin32.h"

namespace ova_test {

// 2024-05-01T12:34:56.123456Z ovela.fileformats.ovp_rfc_959_ftp 20000 DecodeFTP.cpp:81 Decoded
// message layer OK The decoder's source line is the first group.
inline const std::regex kSuccessLine(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ovela\.fileformats\.ovp_rfc_959_ftp 20000 )"
    R"(DecodeFTP\.cpp:(\d+) Decoded message layer OK$)");

// A file the service writes its lines to, read back while it stays the sink.
// On Windows beside the executable: a temporary file would land in the
// drive's root, not writable for everyone.
class LogServiceSink {
public:
    LogServiceSink() = default;
    LogServiceSink(const LogServiceSink&) = delete;
    LogServiceSink& operator=(const LogServiceSink&) = delete;
    ~LogServiceSink() {
        OvaLogServiceSetSink(nullptr);
        if (file_ != nullptr) std::fclose(file_);
#if defined(_WIN32)
        std::remove(path_.c_str());
#endif
    }

    // Makes the file the service's sink; false when it cannot be created.
    bool Open() {
#if defined(_WIN32)
        char exe[MAX_PATH] = {};
        const std::string self(exe, GetModuleFileNameA(nullptr, exe, MAX_PATH));
        path_ = self.substr(0, self.find_last_of("\\/") + 1) + "logservice-sink-" +
                std::to_string(GetCurrentProcessId()) + ".log";
        file_ = std::fopen(path_.c_str(), "w+b");
#else
        file_ = std::tmpfile();
#endif
        if (file_ == nullptr) return false;
        OvaLogServiceSetSink(file_);
        return true;
    }

    // Every line written so far; a last line without its line end is marked
    // "(unterminated)", so that it matches no line pattern.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        if (file_ == nullptr) return lines;
        std::fflush(file_);
        std::rewind(file_);
        std::string line;
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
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

private:
    std::FILE* file_ = nullptr;
#if defined(_WIN32)
    std::string path_;
#endif
};

// COM initialised on the test's thread, the service writing to a fresh sink
// with no category configured and its counters at zero; its classes revoked
// afterwards.
class LogServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // S_OK: no earlier test of this process, nor a module it loaded,
        // has left COM initialised on this thread.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_TRUE(sink_.Open());
        OvaLogServiceClearCategories();
        OvaLogServiceResetCounts();
    }
    void TearDown() override {
        OvaLogServiceRevoke();
        CoUninitialize();
    }

    // The module's category at `threshold`, and the service's classes registered.
    void RegisterAt(std::int32_t threshold) {
        OvaLogServiceSetThreshold(kFtpModuleLogCategory, threshold);
        ASSERT_EQ(OvaLogServiceRegister(), S_OK);
    }

    std::vector<std::string> SinkLines() { return sink_.Lines(); }

    LogServiceSink sink_;
};

// Whether COM creates the service's server in this apartment: S_OK while its
// class is registered, REGDB_E_CLASSNOTREG when not, CO_E_NOTINITIALIZED on a
// thread without COM.
inline HRESULT CreateLogServer() {
    IUnknown* server = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_OvaLogServer, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IUnknown, reinterpret_cast<void**>(&server));
    if (server != nullptr) server->Release();
    return hr;
}

// A decoder of the module, initialised with a site that knows no attribute
// (so the decoder writes none), or null when the export gives none. The first
// call of the export connects the module's logger.
inline IOvaProtocolDecoder* NewUnnamedDecoder(OvaProtocolModuleGetDecoderFn getDecoder) {
    IOvaProtocolDecoder* decoder = nullptr;
    if (getDecoder == nullptr || getDecoder(0, &decoder) != kOvaOk || decoder == nullptr) {
        return nullptr;
    }
    RecordingSite site({});
    decoder->Initialise(&site);
    return decoder;
}

// One whole message decoded as a host decodes it, for the line it logs.
inline OvaStatus DecodeText(IOvaProtocolDecoder* decoder, const char* text) {
    FakeMessageBuffer buffer(text);
    RecordingAttributeSet attributes;
    OvaDecodeInfo info = MakeDecodeInfo(kOvaRestOfMessage, 0x0A000001);
    return decoder->Decode(&buffer, &attributes, &info, AnyLayerContext());
}

}  // namespace ova_test

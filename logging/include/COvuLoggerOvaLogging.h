// The logger bound to one category of the host's logging service. It posts
// lines to the service's category object and takes the category's threshold
// from the service. Unconnected, it reports every level disabled and drops
// every message.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "COvuLogger.h"
#include "IOvaLogService.h"
#include "OvaComPtr.h"

class COvuLoggerOvaLogging : public COvuLogger {
public:
    // Both texts may be null (then empty). Makes no service call.
    COvuLoggerOvaLogging(const char* categoryName, const char* serviceParameter);
    COvuLoggerOvaLogging(const COvuLoggerOvaLogging&) = delete;
    COvuLoggerOvaLogging& operator=(const COvuLoggerOvaLogging&) = delete;
    // Releases the service's objects; a connected logger uninitialises COM.
    ~COvuLoggerOvaLogging() override;

    void WriteW(std::int32_t reserved, std::int32_t level, const OvuWideChar* message,
                const char* file, std::int32_t line) override;
    void Write(std::int32_t reserved, std::int32_t level, const char* message, const char* file,
               std::int32_t line) override;
    std::basic_ostream<char>* GetStream(std::int32_t level, const char* file,
                                        std::int32_t line) override;
    bool IsEnabled(std::int32_t level) override;

    // Connects to the service. A non-null argument replaces the stored
    // category name or service parameter. S_FALSE when already connected,
    // E_FAIL without a category name, a failure of CoInitialize; otherwise the
    // result of creating the companion, whether or not the connection was
    // made. COM stays initialised on the calling thread only while connected:
    // an attempt that does not connect uninitialises it before returning.
    HRESULT Connect(const char* name, const char* parameter);

    // False when no statement at `level` can pass, so that a statement may
    // skip its lock altogether: the threshold as Connect last set it, read
    // without the statement lock. True says nothing more; IsEnabled, under
    // the lock, decides.
    bool MayBeEnabled(std::int32_t level) const noexcept {
        const std::int32_t threshold = m_publishedThreshold.load(std::memory_order_acquire);
        return threshold != -1 && level >= threshold;
    }

private:
    // Connect's work once COM is initialised.
    HRESULT ConnectInitialised(const char* name, const char* parameter);

    // Logs `message` to the category at `file`:`line`, or at the position
    // GetStream stored when `file` is null (a `line` of 0 takes the stored
    // line too). Without any file: an empty file text and `noPositionLine`.
    void Post(std::int32_t level, BSTR message, const char* file, std::int32_t line,
              std::int32_t noPositionLine);

    std::int32_t m_threshold = -1;
    std::atomic<std::int32_t> m_publishedThreshold{-1};
    OvaComPtr<IOvaLogCategory> m_category;
    COvuLogStrmT<COvuLoggerStreamBuffer> m_stream;
    std::string m_sourceFile;
    std::int32_t m_sourceLine = -1;
    std::string m_categoryName;
    std::string m_serviceParameter;
    bool m_connected = false;
    OvaComPtr<IOvaLogCompanion> m_companion;
};

// The progress line of a long read: bytes read of the file's size and packets
// per second, rewritten in place on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ovahost {

// Captures smaller than this are read before a progress line would help.
inline constexpr std::uint64_t kProgressMinBytes = 4u << 20;
inline constexpr std::chrono::milliseconds kProgressInterval{250};

class ProgressLine {
public:
    // Shows nothing unless `enabled` and the capture is big enough.
    ProgressLine(std::FILE* out, bool enabled, std::string file, std::uint64_t totalBytes);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Looks at the clock when Due, and rewrites the line when it is time.
    void Update(std::uint64_t bytesRead, std::uint64_t packets);
    // True every few packets of a line that is shown: for the other packets the
    // caller skips finding out how far it has read (a system call).
    bool Due(std::uint64_t packets) const {
        return active_ && packets % kPacketsPerClockCheck == 0;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t kPacketsPerClockCheck = 1024;

    std::FILE* out_;
    bool active_;
    std::string file_;
    std::uint64_t totalBytes_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ = start_;
    bool shown_ = false;
};

}  // namespace ovahost

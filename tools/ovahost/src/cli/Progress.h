// The progress line of a long read: bytes read of the file's size, packets
// read and packets per second, rewritten in place on standard error when it is
// a terminal. It never shares a row with output: the output clears it before
// it writes a line to the same terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace ovahost {

// Captures smaller than this are read before a progress line would help.
inline constexpr std::uint64_t kProgressMinBytes = 4u << 20;
inline constexpr std::chrono::milliseconds kProgressInterval{250};

class ProgressLine {
public:
    // Shows nothing unless `enabled` (not --quiet, and `out` is a terminal).
    ProgressLine(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // A capture starts; the line is shown for it when it is big enough.
    void Begin(std::string file, std::uint64_t totalBytes);
    // The capture ended: the line is cleared.
    void End();

    // Looks at the clock when Due, and rewrites the line when it is time.
    // `packets` counts every packet read, filtered out or not.
    void Update(std::uint64_t bytesRead, std::uint64_t packets);
    // True every few packets of a line that is shown: for the other packets the
    // caller skips finding out how far it has read (a system call).
    bool Due(std::uint64_t packets) const {
        return active_ && packets % kPacketsPerClockCheck == 0;
    }
    // Erases the line if it is shown; the next Update draws it again.
    void Clear();

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t kPacketsPerClockCheck = 1024;

    std::FILE* out_;
    bool enabled_;
    bool active_ = false;
    std::string file_;
    std::uint64_t totalBytes_ = 0;
    Clock::time_point start_;
    Clock::time_point last_;
    bool shown_ = false;
    // The reader thread draws the line; with workers, the thread that writes
    // the output clears it.
    std::mutex mutex_;
};

}  // namespace ovahost

#include "cli/Progress.h"

namespace ovahost {

void ProgressLine::Begin(std::string file, std::uint64_t totalBytes) {
    Clear();
    const std::lock_guard<std::mutex> lock(mutex_);
    file_ = std::move(file);
    totalBytes_ = totalBytes;
    active_ = enabled_ && totalBytes >= kProgressMinBytes;
    start_ = Clock::now();
    last_ = start_;
}

void ProgressLine::End() {
    Clear();
    active_ = false;
}

void ProgressLine::Clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!shown_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    shown_ = false;
}

void ProgressLine::Update(std::uint64_t bytesRead, std::uint64_t packets) {
    if (!Due(packets)) return;
    const Clock::time_point now = Clock::now();
    if (now - last_ < kProgressInterval) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(packets) / seconds : 0.0;
    constexpr double kMiB = 1024.0 * 1024.0;
    std::fprintf(out_, "\r\033[K%s: %.1f of %.1f MiB, %llu packets, %.0f packets/s", file_.c_str(),
                 static_cast<double>(bytesRead) / kMiB, static_cast<double>(totalBytes_) / kMiB,
                 static_cast<unsigned long long>(packets), rate);
    std::fflush(out_);
    shown_ = true;
}

}  // namespace ovahost

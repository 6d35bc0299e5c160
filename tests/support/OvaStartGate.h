// Lets a fixed number of threads start together, like std::latch's
// arrive_and_wait. Built on a mutex and a condition variable because
// std::latch of the MinGW-w64 GCC 12 library can lose its wake-up (its atomic
// wait has no futex there) and hang the Windows build's tests.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ova_test {

class StartGate {
public:
    explicit StartGate(std::ptrdiff_t count) : waiting_(count) {}
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;

    // Counts this thread in and blocks until all `count` have arrived.
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ <= 0) {
            lock.unlock();
            opened_.notify_all();
            return;
        }
        opened_.wait(lock, [this] { return waiting_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::ptrdiff_t waiting_;
};

}  // namespace ova_test

// Where a view's lines go (standard output, or a file), with its write
// errors caught: the first failed write is remembered, every later one is
// skipped, and the run is told so that it can stop. A closed pipe (the
// reader of `ovahost ... | head` went away) is told apart from other errors,
// so that the run can end quietly, as tcpdump does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace ovahost {

class OutputStream {
public:
    // `name` says in an error which output failed: "standard output".
    OutputStream(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {}
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Called before each write (the progress line clears itself from a
    // terminal it shares with this output).
    void SetBeforeWrite(std::function<void()> hook) { beforeWrite_ = std::move(hook); }
    // Called once, on the first failed write.
    void SetOnFailure(std::function<void()> hook) { onFailure_ = std::move(hook); }

    // --count: after `limit` records, `onReached` is called and later
    // records are dropped.
    void SetRecordLimit(std::uint64_t limit, std::function<void()> onReached) {
        limit_ = limit;
        onLimit_ = std::move(onReached);
    }

    // A worker thread's output: every write goes to `capture` (with whether
    // it is a record) instead of the file, for the merging thread to write.
    using Capture = std::function<void(std::string_view bytes, bool record)>;
    void SetCapture(Capture capture) { capture_ = std::move(capture); }

    // False once the output has failed; nothing is written then.
    bool Write(std::string_view bytes);
    // One record (a message with its frame text, a transfer): counted
    // against the record limit.
    bool WriteRecord(std::string_view bytes) {
        // The common case, a record to the file with no hook, no failure and
        // no limit reached by it: one call to the stream.
        if (!capture_ && error_ == 0 && !beforeWrite_ && records_ + 1 < limit_) {
            const bool written = WriteFile(bytes);
            ++records_;
            return written;
        }
        return WriteRecordChecked(bytes);
    }
    std::uint64_t Records() const { return records_; }
    bool Flush();

    bool Failed() const { return error_ != 0; }
    bool ClosedPipe() const;
    // "standard output: No space left on device"
    std::string ErrorText() const;

private:
    // Writes interrupted by a signal that are tried again before the output
    // counts as failed.
    static constexpr int kAttemptsAfterSignal = 100;

    void Fail(int error);
    bool WriteFile(std::string_view bytes);
    bool WriteRecordChecked(std::string_view bytes);

    std::FILE* file_;
    std::string name_;
    int error_ = 0;
    std::function<void()> beforeWrite_;
    std::function<void()> onFailure_;
    std::uint64_t limit_ = UINT64_MAX;
    std::uint64_t records_ = 0;
    std::function<void()> onLimit_;
    Capture capture_;
};

}  // namespace ovahost

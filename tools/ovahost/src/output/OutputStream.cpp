#include "output/OutputStream.h"

#include <stdio_ext.h>

#include <cerrno>
#include <cstring>

namespace ovahost {

bool OutputStream::Write(std::string_view bytes) {
    if (capture_) {
        capture_(bytes, false);
        return true;
    }
    if (error_ != 0) return false;
    if (beforeWrite_) beforeWrite_();
    return WriteFile(bytes);
}

bool OutputStream::WriteFile(std::string_view bytes) {
    errno = 0;
    // Only the thread that runs the output writes to the stream (in a
    // threaded run, the merging one), so the stream's lock is not taken twice
    // per record: about 3 % of a `-F jsonl` run.
    if (::fwrite_unlocked(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
        ::ferror_unlocked(file_) != 0) {
        Fail(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool OutputStream::WriteRecordChecked(std::string_view bytes) {
    if (capture_) {
        capture_(bytes, true);
        return true;
    }
    if (records_ >= limit_) return false;
    const bool written = Write(bytes);
    if (++records_ == limit_ && onLimit_) onLimit_();
    return written;
}

bool OutputStream::Flush() {
    if (capture_) return true;
    if (error_ != 0) return false;
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) {
        Fail(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool OutputStream::ClosedPipe() const { return error_ == EPIPE; }

std::string OutputStream::ErrorText() const { return name_ + ": " + std::strerror(error_); }

void OutputStream::Fail(int error) {
    error_ = error;
    // What is still buffered cannot be written either; dropped, so that the
    // exit does not try again.
    __fpurge(file_);
    std::clearerr(file_);
    if (onFailure_) onFailure_();
}

}  // namespace ovahost

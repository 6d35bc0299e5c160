#include "FileExtractor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "SafeFileName.h"
#include "Sha256.h"

namespace ovahost {
namespace {

bool IsListing(const std::string& command) {
    return command == "LIST" || command == "NLST" || command == "MLSD";
}

bool IsFileTransfer(const std::string& command) {
    return command == "RETR" || command == "STOR" || command == "APPE" || command == "STOU";
}

}  // namespace

// One extracted file: bytes are gathered in a buffer and written at their
// offsets; the digest follows the bytes in order, zero-filled gaps included.
class FileExtractor::FileSink final : public ITransferByteSink {
public:
    FileSink(FileExtractor& owner, int fd, std::string name)
        : owner_(owner), fd_(fd), name_(std::move(name)) {
        ++owner_.open_;
    }
    ~FileSink() override {
        Close();
        --owner_.open_;
    }

    void OnBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override {
        if (offset > end_) Fill(offset - end_);
        if (offset + length <= end_) return;  // already written
        const std::size_t skip = static_cast<std::size_t>(end_ - offset);
        Append(data + skip, length - skip);
    }

    void OnMissing(std::uint64_t offset, std::uint64_t length) override {
        if (offset + length > end_) Fill(offset + length - end_);
    }

    void OnEnd(TransferRecord& record) override {
        Close();
        ExtractedFile file;
        file.path = name_;
        file.missing = zeroFilled_;
        file.incomplete = failed_;
        file.size = failed_ ? stored_ : end_;
        if (!failed_) {
            file.sha256 = digest_.FinishHex();
            ++owner_.stats_.files;
            owner_.stats_.bytes += end_;
        } else {
            ++owner_.stats_.incomplete;
        }
        owner_.stats_.missingBytes += zeroFilled_;
        record.extracted = std::move(file);
    }

private:
    // `length` bytes the capture does not hold: zeros in the file and the digest.
    void Fill(std::uint64_t length) {
        zeroFilled_ += length;
        if (!failed_ && length > owner_.zeroFillBudget_) {
            Flush();
            FailedBecause("a gap of " + std::to_string(length) +
                          " bytes is more than the run's zero-fill limit leaves");
        }
        if (!failed_) {
            owner_.zeroFillBudget_ -= length;
            digest_.UpdateZeros(length);
        }
        if (length <= kExtractZeroWriteBytes) {
            static const std::uint8_t kZeros[kExtractZeroWriteBytes] = {};
            Gather(kZeros, static_cast<std::size_t>(length));
        } else {
            // A hole: nothing is written, later bytes go to their own offset.
            Flush();
            end_ += length;
            writeAt_ = end_;
        }
    }

    void Append(const std::uint8_t* data, std::size_t length) {
        if (!failed_) digest_.Update(data, length);
        Gather(data, length);
    }

    void Gather(const std::uint8_t* data, std::size_t length) {
        end_ += length;
        if (failed_) return;
        while (length != 0) {
            if (buffer_.empty()) buffer_.reserve(kExtractWriteBufferBytes);
            const std::size_t room = kExtractWriteBufferBytes - buffer_.size();
            const std::size_t piece = std::min(room, length);
            buffer_.insert(buffer_.end(), data, data + piece);
            data += piece;
            length -= piece;
            if (buffer_.size() == kExtractWriteBufferBytes) Flush();
        }
    }

    void Flush() {
        const std::uint8_t* data = buffer_.data();
        std::size_t left = failed_ ? 0 : buffer_.size();
        while (left != 0) {
            const ssize_t n = ::pwrite(fd_, data, left, static_cast<off_t>(writeAt_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Failed("write failed", n < 0 ? errno : ENOSPC);
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
            writeAt_ += static_cast<std::uint64_t>(n);
            stored_ = writeAt_;
        }
        buffer_.clear();
    }

    void Close() {
        if (fd_ < 0) return;
        Flush();
        // A file that ends in a hole gets its length.
        if (!failed_ && stored_ < end_) {
            if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
                Failed("write failed", errno);
            } else {
                stored_ = end_;
            }
        }
        if (::close(fd_) != 0 && !failed_) Failed("write failed", errno);
        fd_ = -1;
        std::vector<std::uint8_t>().swap(buffer_);
    }

    void Failed(const char* what, int code) {
        FailedBecause(std::string(what) + ": " + std::strerror(code));
    }
    void FailedBecause(const std::string& reason) {
        if (failed_) return;
        failed_ = true;
        owner_.Fail("'" + owner_.directory_.Show(name_) + "': " + reason +
                    "; the file is incomplete");
    }

    FileExtractor& owner_;
    int fd_;
    std::string name_;
    Sha256 digest_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t end_ = 0;      // bytes taken so far, zero-filled ones included
    std::uint64_t writeAt_ = 0;  // where the buffer goes
    std::uint64_t stored_ = 0;   // the file's length as written so far
    std::uint64_t zeroFilled_ = 0;
    bool failed_ = false;
};

// A transfer that was to be extracted but has no file: its record says so.
class FailedSink final : public ITransferByteSink {
public:
    explicit FailedSink(ExtractStats& stats) : stats_(stats) {}
    void OnBytes(std::uint64_t, const std::uint8_t*, std::size_t) override {}
    void OnMissing(std::uint64_t, std::uint64_t) override {}
    void OnEnd(TransferRecord& record) override {
        ExtractedFile file;
        file.incomplete = true;
        record.extracted = std::move(file);
        ++stats_.incomplete;
    }

private:
    ExtractStats& stats_;
};

FileExtractor::FileExtractor(ExtractDirectory& directory, std::FILE* err, bool listings,
                             std::uint64_t zeroFillBudget)
    : directory_(directory), err_(err), listings_(listings), zeroFillBudget_(zeroFillBudget) {}

FileExtractor::~FileExtractor() = default;

bool FileExtractor::Wants(const TransferRecord& record) const {
    return IsFileTransfer(record.command) || (listings_ && IsListing(record.command));
}

std::unique_ptr<ITransferByteSink> FileExtractor::Open(const TransferRecord& record) {
    if (!Wants(record)) return nullptr;
    const std::string safe = SafeFileName(record.fileName);
    if (open_ >= kMaxOpenExtractFiles) {
        Fail("'" + directory_.Show(safe) + "': not extracted: " +
             std::to_string(kMaxOpenExtractFiles) + " files are being written already");
        return std::make_unique<FailedSink>(stats_);
    }
    std::string created;
    std::string error;
    const int fd = directory_.CreateFile(safe, created, error);
    if (fd < 0) {
        Fail(error);
        return std::make_unique<FailedSink>(stats_);
    }
    return std::make_unique<FileSink>(*this, fd, created);
}

void FileExtractor::Fail(const std::string& text) {
    if (err_ != nullptr) std::fprintf(err_, "ovahost: extract %s\n", text.c_str());
}

}  // namespace ovahost

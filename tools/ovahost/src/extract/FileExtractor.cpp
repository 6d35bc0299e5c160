#include "extract/FileExtractor.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "extract/SafeFileName.h"
#include "extract/Sha256.h"
#include "transfers/TransferCommands.h"

namespace ovahost {
namespace {

// The cap on open files that the process's descriptor limit leaves.
std::size_t OpenFileCap(std::size_t wanted) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t usable =
            limit.rlim_cur > kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 1;
        wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, usable));
    }
    return std::max<std::size_t>(wanted, 1);
}

bool OutOfDescriptors(int code) { return code == EMFILE || code == ENFILE; }

}  // namespace

// One extracted file. While it is open it holds a descriptor and a write
// buffer of bytes that follow each other; closed, only its name and counts.
class FileExtractor::FileSink final : public ITransferByteSink {
public:
    FileSink(FileExtractor& owner, int fd, std::string name, const FileIdentity& identity)
        : owner_(owner), fd_(fd), name_(std::move(name)), identity_(identity) {
        owner_.open_.push_front(this);
        place_ = owner_.open_.begin();
    }
    ~FileSink() override { Close(); }

    void OnBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override {
        if (length == 0) return;
        const std::uint64_t end = offset + length;
        // Bytes inside the prefix already hashed are not new: they are neither
        // counted nor written again.
        if (end <= hashedTo_) return;
        if (offset < hashedTo_) {
            const std::size_t skip = static_cast<std::size_t>(hashedTo_ - offset);
            data += skip;
            length -= skip;
            offset = hashedTo_;
        }
        taken_ += length;
        size_ = std::max(size_, end);
        if (offset == hashedTo_) {
            digest_.Update(data, length);
            hashedTo_ = end;
        }
        if (failed_) return;
        if (!EnsureOpen()) return;
        if (!buffer_.empty() && offset != bufferAt_ + buffer_.size()) Flush();
        if (buffer_.empty()) bufferAt_ = offset;
        while (length != 0 && !failed_) {
            if (buffer_.capacity() == 0) buffer_.reserve(kExtractWriteBufferBytes);
            const std::size_t piece = std::min(kExtractWriteBufferBytes - buffer_.size(), length);
            buffer_.insert(buffer_.end(), data, data + piece);
            data += piece;
            length -= piece;
            if (buffer_.size() == kExtractWriteBufferBytes) Flush();
        }
    }

    void OnMissing(std::uint64_t offset, std::uint64_t length) override {
        size_ = std::max(size_, offset + length);
    }

    void OnEnd(TransferRecord& record) override {
        ExtractedFile file;
        file.path = owner_.directory_.Show(name_);
        file.missing = size_ > taken_ ? size_ - taken_ : 0;
        if (!failed_ && EnsureOpen()) {
            Flush();
            // A file that ends in a hole gets its length.
            if (!failed_ && stored_ < size_) {
                if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
                    Failed("write failed", errno);
                } else {
                    stored_ = size_;
                }
            }
        }
        if (!failed_ && file.missing == 0) file.sha256 = Digest();
        Close();
        file.incomplete = failed_ || file.missing != 0;
        file.size = failed_ ? stored_ : size_;
        if (failed_) {
            ++owner_.stats_.incomplete;
        } else {
            ++owner_.stats_.files;
            owner_.stats_.bytes += size_;
            owner_.stats_.missingBytes += file.missing;
        }
        record.extracted = std::move(file);
    }

    // Writes what is gathered and gives the descriptor back.
    void Close() {
        if (fd_ < 0) return;
        Flush();
        if (::close(fd_) != 0 && !failed_) Failed("write failed", errno);
        fd_ = -1;
        owner_.open_.erase(place_);
        std::vector<std::uint8_t>().swap(buffer_);
    }

private:
    // The descriptor, opened again (after closing the least recently written
    // file when the cap is reached) if it was closed; false when it cannot be.
    bool EnsureOpen() {
        if (fd_ >= 0) {
            owner_.open_.splice(owner_.open_.begin(), owner_.open_, place_);
            return true;
        }
        if (failed_) return false;
        while (owner_.open_.size() >= owner_.maxOpen_ && owner_.CloseLeastRecent()) {
        }
        std::string error;
        int code = 0;
        for (;;) {
            fd_ = owner_.directory_.ReopenFile(name_, identity_, error, code);
            if (fd_ >= 0 || !OutOfDescriptors(code) || !owner_.CloseLeastRecent()) break;
        }
        if (fd_ < 0) {
            FailedBecause(error);
            return false;
        }
        owner_.open_.push_front(this);
        place_ = owner_.open_.begin();
        return true;
    }

    void Flush() {
        const std::uint8_t* data = buffer_.data();
        std::size_t left = failed_ || fd_ < 0 ? 0 : buffer_.size();
        std::uint64_t at = bufferAt_;
        while (left != 0) {
            const ssize_t n = ::pwrite(fd_, data, left, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Failed("write failed", n < 0 ? errno : ENOSPC);
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
            at += static_cast<std::uint64_t>(n);
            stored_ = std::max(stored_, at);
        }
        // Bytes gathered next follow the ones written.
        bufferAt_ += buffer_.size();
        buffer_.clear();
    }

    // The digest of the whole file: the prefix hashed as it came, the rest
    // read back from the file.
    std::string Digest() {
        std::vector<std::uint8_t> chunk;
        while (hashedTo_ < size_ && !failed_) {
            if (chunk.empty()) chunk.resize(kDigestReadBytes);
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size_ - hashedTo_));
            const ssize_t n = ::pread(fd_, chunk.data(), want, static_cast<off_t>(hashedTo_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Failed("reading back for the digest failed", n < 0 ? errno : EIO);
                return {};
            }
            digest_.Update(chunk.data(), static_cast<std::size_t>(n));
            hashedTo_ += static_cast<std::uint64_t>(n);
        }
        return failed_ ? std::string() : digest_.FinishHex();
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
    FileIdentity identity_;
    std::list<FileSink*>::iterator place_;  // in owner_.open_ while fd_ is open
    Sha256 digest_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferAt_ = 0;  // where the buffer goes
    std::uint64_t hashedTo_ = 0;  // the digest has every byte before this
    std::uint64_t size_ = 0;      // one past the furthest byte known, lost ones included
    std::uint64_t taken_ = 0;     // bytes taken, each once
    std::uint64_t stored_ = 0;    // the file's length as written so far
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
                             std::size_t maxOpenFiles)
    : directory_(directory), err_(err), listings_(listings), maxOpen_(OpenFileCap(maxOpenFiles)) {}

FileExtractor::~FileExtractor() {
    while (CloseLeastRecent()) {
    }
}

bool FileExtractor::Wants(const TransferRecord& record) const {
    const TransferCommand* command = FindTransferCommand(record.command);
    if (command == nullptr) return false;
    return command->kind == TransferKind::kFile || listings_;
}

bool FileExtractor::CloseLeastRecent() {
    if (open_.empty()) return false;
    open_.back()->Close();
    return true;
}

std::unique_ptr<ITransferByteSink> FileExtractor::Open(const TransferRecord& record) {
    if (!Wants(record)) return nullptr;
    const std::string safe = SafeFileName(record.fileName);
    while (open_.size() >= maxOpen_ && CloseLeastRecent()) {
    }
    std::string created;
    std::string error;
    FileIdentity identity;
    int code = 0;
    int fd;
    for (;;) {
        fd = directory_.CreateFile(safe, created, identity, error, code);
        if (fd >= 0 || !OutOfDescriptors(code) || !CloseLeastRecent()) break;
    }
    if (fd < 0) {
        Fail(error);
        return std::make_unique<FailedSink>(stats_);
    }
    return std::make_unique<FileSink>(*this, fd, created, identity);
}

void FileExtractor::Fail(const std::string& text) {
    if (err_ == nullptr || ++errorLines_ > kMaxExtractErrorLines + 1) return;
    if (beforeError_) beforeError_();
    if (errorLines_ > kMaxExtractErrorLines) {
        std::fputs(
            "ovahost: extract: further errors not shown; the summary counts the incomplete "
            "files\n",
            err_);
        return;
    }
    std::fprintf(err_, "ovahost: extract %s\n", text.c_str());
}

}  // namespace ovahost

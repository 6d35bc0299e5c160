// --extract: hands each data transfer's bytes to a file of its own in the
// extraction directory while the capture is read. RETR writes what the server
// sent; STOR, APPE and STOU what the client sent; the listings (LIST, NLST,
// MLSD) only when asked for.
//
// Bytes come at their offsets in capture order, not sorted: each range is
// written where it belongs, so a hole stays a hole of the (sparse) file until
// a retransmission fills it, and a transfer with many holes costs no more
// memory than a clean one (one write buffer while its file is open). The
// SHA-256 follows the bytes while they come in order; whatever came out of
// order is read back from the file once the transfer is complete. A file that
// lacks bytes anywhere is incomplete and has no digest (as Zeek drops a
// file's hash at its first gap).
//
// Files being written at once are capped: past the cap the least recently
// written file is closed, and opened again when its next bytes come, so no
// file is skipped for lack of descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "extract/ExtractDirectory.h"
#include "transfers/TransferTracker.h"

namespace ovahost {

// Bytes gathered before they are written, per open file.
inline constexpr std::size_t kExtractWriteBufferBytes = 32 * 1024;
// Files open at once (and so write buffers). Lowered to what the process's
// descriptor limit leaves after kReservedDescriptors.
inline constexpr std::size_t kMaxOpenExtractFiles = 256;
// Error lines written before the rest are only counted (a full disk fails
// every file after it: one line each would bury the terminal).
inline constexpr std::uint64_t kMaxExtractErrorLines = 20;
// Descriptors left for everything else (captures, output, the module).
inline constexpr std::size_t kReservedDescriptors = 32;
// Bytes read at a time when a digest reads a file back.
inline constexpr std::size_t kDigestReadBytes = 64 * 1024;

struct ExtractStats {
    std::uint64_t files = 0;         // files written to their end (holes included)
    std::uint64_t incomplete = 0;    // files that could not be created or written
    std::uint64_t bytes = 0;         // bytes in the files written, holes included
    std::uint64_t missingBytes = 0;  // bytes of those files that the capture lacks
};

class FileExtractor {
public:
    // Errors (a file that cannot be created or written) go to `err`, one line
    // each, naming the file. `maxOpenFiles` caps the files open at once.
    FileExtractor(ExtractDirectory& directory, std::FILE* err, bool listings,
                  std::size_t maxOpenFiles = kMaxOpenExtractFiles);
    ~FileExtractor();
    FileExtractor(const FileExtractor&) = delete;
    FileExtractor& operator=(const FileExtractor&) = delete;

    // The tracker's byte-sink factory: a sink for a transfer whose bytes are
    // extracted, null for one whose are not.
    std::unique_ptr<ITransferByteSink> Open(const TransferRecord& record);

    bool Wants(const TransferRecord& record) const;
    // Called before each error line (the progress line clears itself there).
    void SetBeforeError(std::function<void()> hook) { beforeError_ = std::move(hook); }
    const ExtractStats& Stats() const { return stats_; }
    std::size_t OpenFiles() const { return open_.size(); }

private:
    class FileSink;

    // Closes the least recently written file; false when none is open.
    bool CloseLeastRecent();
    void Fail(const std::string& text);

    ExtractDirectory& directory_;
    std::FILE* err_;
    std::function<void()> beforeError_;
    std::uint64_t errorLines_ = 0;
    bool listings_;
    std::size_t maxOpen_;
    std::list<FileSink*> open_;  // files with a descriptor, most recently written first
    ExtractStats stats_;
};

}  // namespace ovahost

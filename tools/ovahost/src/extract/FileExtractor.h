// --extract: hands each data transfer's bytes to a file of its own in the
// extraction directory while the capture is read. RETR writes what the server
// sent; STOR, APPE and STOU what the client sent; the listings (LIST, NLST,
// MLSD) only when asked for.
//
// Bytes arrive in sequence order from the reassembly (which holds early bytes
// up to its own limit); a gap is zero-filled so that later bytes keep their
// offsets. Memory per file is one write buffer, and the number of files open
// at once is capped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ExtractDirectory.h"
#include "TransferTracker.h"

namespace ovahost {

// Bytes gathered before they are written, per open file.
inline constexpr std::size_t kExtractWriteBufferBytes = 32 * 1024;
// Gaps up to this size are written as zeros; longer ones are left as holes of
// the file (they read as zeros and take no space).
inline constexpr std::uint64_t kExtractZeroWriteBytes = 64 * 1024;
// Files being written at once; a transfer beyond this is not extracted and its
// record says so.
inline constexpr std::size_t kMaxOpenExtractFiles = 256;
// Zero-filled bytes in one run. Each is written (or left as a hole) and
// hashed; a capture that claims terabytes of missing bytes with a few
// segments must not cost hours. Beyond it, a file with a further gap is given
// up as incomplete.
inline constexpr std::uint64_t kMaxZeroFilledBytesPerRun = std::uint64_t{16} << 30;

struct ExtractStats {
    std::uint64_t files = 0;         // files written to their end
    std::uint64_t incomplete = 0;    // transfers whose file could not be created or written
    std::uint64_t bytes = 0;         // bytes in complete files, zero-filled ones included
    std::uint64_t missingBytes = 0;  // zero-filled bytes
};

class FileExtractor {
public:
    // Errors (a file that cannot be created or written) go to `err`, one line
    // each, naming the file.
    FileExtractor(ExtractDirectory& directory, std::FILE* err, bool listings,
                  std::uint64_t zeroFillBudget = kMaxZeroFilledBytesPerRun);
    ~FileExtractor();
    FileExtractor(const FileExtractor&) = delete;
    FileExtractor& operator=(const FileExtractor&) = delete;

    // The tracker's byte-sink factory: a sink for a transfer whose bytes are
    // extracted, null for one whose are not.
    std::unique_ptr<ITransferByteSink> Open(const TransferRecord& record);

    bool Wants(const TransferRecord& record) const;
    const ExtractStats& Stats() const { return stats_; }
    ExtractDirectory& Directory() { return directory_; }

private:
    class FileSink;

    void Fail(const std::string& text);

    ExtractDirectory& directory_;
    std::FILE* err_;
    bool listings_;
    std::size_t open_ = 0;
    std::uint64_t zeroFillBudget_;  // zero-filled bytes still allowed in this run
    ExtractStats stats_;
};

}  // namespace ovahost

#include "capture/CaptureReader.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "packet/LinkLayer.h"

namespace ovahost {
namespace {

// The file header of a classic pcap file, 24 bytes:
//   d4 c3 b2 a1  02 00 04 00  00 00 00 00  00 00 00 00  00 00 04 00  01 00 00 00
//   magic        version 2.4  zone         sigfigs      snaplen      link type
constexpr std::size_t kFileHeaderSize = 24;
constexpr std::size_t kRecordHeaderSize = CaptureReader::kRecordHeaderSize;
constexpr std::uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr std::uint32_t kMagicNano = 0xA1B23C4D;
// libpcap's largest captured length for every link type that the packet path
// takes (its MAXIMUM_SNAPLEN); a longer record is damage.
constexpr std::uint32_t kMaxCapturedLength = 262144;
// The file is read in blocks of this size into one buffer that also holds
// the largest record whole: the memory stays flat however large the file.
constexpr std::size_t kReadBlock = 1 << 20;
constexpr std::size_t kBufferSize = kReadBlock + kRecordHeaderSize + kMaxCapturedLength;

std::uint32_t Load32(const std::uint8_t* p, bool swapped) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return swapped ? __builtin_bswap32(v) : v;
}

// libpcap swaps fields inside the link header of byte-swapped Linux cooked
// captures (CAN frames); the own reader hands out the file's bytes unchanged, so
// those files are left to libpcap.
bool NeedsPseudoHeaderSwap(int linkType, bool swapped) {
    return swapped && (linkType == DLT_LINUX_SLL || linkType == DLT_LINUX_SLL2);
}

}  // namespace

std::unique_ptr<CaptureReader> CaptureReader::Open(const std::string& path, std::uint32_t fileIndex,
                                                   std::string& error, Method method) {
    // "-": standard input, as tcpdump -r - reads it (no size, no progress).
    const bool standardInput = path == "-";
    struct stat info {};
    if (standardInput) {
        if (::fstat(STDIN_FILENO, &info) != 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        if (!S_ISREG(info.st_mode)) info.st_size = 0;
    } else if (::stat(path.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "is a directory";
        return nullptr;
    }
    std::FILE* file =
        standardInput ? ::fdopen(::dup(STDIN_FILENO), "rb") : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return nullptr;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    // On success libpcap owns the FILE and closes it in pcap_close. It reads
    // and checks the file header either way, so that both readers open and
    // refuse the same files with the same words.
    pcap_t* handle =
        pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_MICRO, errbuf);
    if (handle == nullptr) {
        std::fclose(file);
        error = std::string("not a pcap or pcapng capture (") + errbuf + ")";
        return nullptr;
    }
    std::unique_ptr<CaptureReader> reader(new CaptureReader());
    reader->handle_ = handle;
    reader->fileIndex_ = fileIndex;
    reader->totalBytes_ = static_cast<std::uint64_t>(info.st_size);
    reader->linkType_ = pcap_datalink(handle);
    if (!IsSupportedLinkType(reader->linkType_)) {
        const char* name = pcap_datalink_val_to_name(reader->linkType_);
        error = "unsupported link type " + std::to_string(reader->linkType_) +
                (name != nullptr ? std::string(" (") + name + ")" : std::string());
        return nullptr;
    }
    // Standard input is read where it stands, which need not be its start.
    if (method == Method::Fastest && S_ISREG(info.st_mode) && !standardInput) {
        // A file that the own reader does not take is still read, through libpcap.
        reader->TakeOver(::fileno(file));
    }
    return reader;
}

bool CaptureReader::TakeOver(int fd) {
    // The file header as libpcap read it (its FILE has buffered past it: the
    // own reader reads by offset, never through the FILE).
    std::uint8_t header[kFileHeaderSize];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
    std::uint32_t magic;
    std::memcpy(&magic, header, sizeof magic);
    const bool swapped =
        magic == __builtin_bswap32(kMagicMicro) || magic == __builtin_bswap32(kMagicNano);
    if (swapped) magic = __builtin_bswap32(magic);
    const int snapshot = pcap_snapshot(handle_);
    // pcapng, the patched-libpcap record format and the link types whose
    // headers libpcap rewrites stay with libpcap.
    if ((magic != kMagicMicro && magic != kMagicNano) || pcap_is_swapped(handle_) != swapped ||
        NeedsPseudoHeaderSwap(linkType_, swapped) || snapshot <= 0) {
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = fd;
    buffer_.reset(new std::uint8_t[kBufferSize]);
    bufferStart_ = kFileHeaderSize;
    bufferLength_ = 0;
    at_ = kFileHeaderSize;
    swapped_ = swapped;
    nanoseconds_ = magic == kMagicNano;
    snapshot_ = static_cast<std::uint32_t>(snapshot);
    plainLimit_ = std::min(snapshot_, kMaxCapturedLength);
    // Version 2.3 files exist with both orders of the two lengths, older ones
    // (and DG/UX's 543.0) with the captured length second.
    const int major = pcap_major_version(handle_);
    const int minor = pcap_minor_version(handle_);
    if ((major == 2 && minor < 3) || major == 543) {
        lengths_ = Lengths::Swapped;
    } else if (major == 2 && minor == 3) {
        lengths_ = Lengths::MaybeSwapped;
    } else {
        lengths_ = Lengths::InOrder;
    }
    plainRecords_ = !swapped_ && lengths_ == Lengths::InOrder && !filter_;
    return true;
}

// Fill's reading part, when the buffer holds fewer than `wanted` bytes from
// the current record on: reads until it holds them or the file ends (or a
// read fails: `readError_`). The bytes before the record are dropped from
// the buffer; so the frame handed out last stays valid only until the next
// ReadNext.
std::size_t CaptureReader::Refill(std::size_t wanted) {
    const std::size_t have = bufferStart_ + bufferLength_ - at_;
    if (readError_ != 0) return have;
    std::memmove(buffer_.get(), buffer_.get() + (at_ - bufferStart_), have);
    bufferStart_ = at_;
    bufferLength_ = have;
    while (bufferLength_ < wanted) {
        const ssize_t got = ::pread(fd_, buffer_.get() + bufferLength_, kBufferSize - bufferLength_,
                                    static_cast<off_t>(bufferStart_ + bufferLength_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            readError_ = errno;
            break;
        }
        if (got == 0) break;  // the end of the file, as it stands now
        bufferLength_ += static_cast<std::size_t>(got);
    }
    return bufferLength_;
}

CaptureReader::~CaptureReader() {
    if (filter_) pcap_freecode(filter_.get());
    if (handle_ != nullptr) pcap_close(handle_);
}

bool CaptureReader::SetFilter(const std::string& expression, std::string& error) {
    auto program = std::make_unique<bpf_program>();
    if (pcap_compile(handle_, program.get(), expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        error = pcap_geterr(handle_);
        return false;
    }
    if (filter_) pcap_freecode(filter_.get());
    filter_ = std::move(program);
    plainRecords_ = false;
    return true;
}

// A record, as libpcap reads it: the header's lengths (swapped for old
// versions), a captured length above the snapshot length cut to it (its
// excess skipped), above libpcap's maximum an error, and the error texts that
// libpcap gives for each way the file ends early.
bool CaptureReader::NextOwn(Bytes& data, std::int64_t& seconds, std::int64_t& microseconds,
                            std::uint32_t& length, std::string& error) {
    std::size_t left = Fill(kRecordHeaderSize);
    if (left < kRecordHeaderSize && readError_ != 0) return ReadFailed(error);
    if (left == 0) return false;
    if (left < kRecordHeaderSize) {
        error = "truncated dump file; tried to read " + std::to_string(kRecordHeaderSize) +
                " header bytes, only got " + std::to_string(left);
        return false;
    }
    const std::uint8_t* header = buffer_.get() + (at_ - bufferStart_);
    // The times are signed 32-bit fields, but libpcap's byte swap yields them
    // unsigned: a swapped file's times past 2038 (or its "negative"
    // fractions) come out as large positive numbers, an unswapped file's as
    // negative ones.
    const std::uint32_t rawSeconds = Load32(header, swapped_);
    const std::uint32_t rawFraction = Load32(header + 4, swapped_);
    seconds =
        swapped_ ? std::int64_t{rawSeconds} : std::int64_t{static_cast<std::int32_t>(rawSeconds)};
    microseconds =
        swapped_ ? std::int64_t{rawFraction} : std::int64_t{static_cast<std::int32_t>(rawFraction)};
    if (nanoseconds_) microseconds /= 1000;
    std::uint32_t captured = Load32(header + 8, swapped_);
    length = Load32(header + 12, swapped_);
    if (lengths_ == Lengths::Swapped || (lengths_ == Lengths::MaybeSwapped && captured > length)) {
        std::swap(captured, length);
    }
    if (captured > kMaxCapturedLength) {
        error = captured > snapshot_
                    ? "invalid packet capture length " + std::to_string(captured) +
                          ", bigger than snaplen of " + std::to_string(snapshot_)
                    : "invalid packet capture length " + std::to_string(captured) +
                          ", bigger than maximum of " + std::to_string(kMaxCapturedLength);
        return false;
    }
    left = Fill(kRecordHeaderSize + captured);
    if (left < kRecordHeaderSize + captured && readError_ != 0) return ReadFailed(error);
    header = buffer_.get() + (at_ - bufferStart_);  // the fill may have moved it
    const std::size_t body = left - kRecordHeaderSize;
    if (captured > snapshot_) {
        if (body < snapshot_) {
            error = "truncated dump file; tried to read " + std::to_string(snapshot_) +
                    " captured bytes, only got " + std::to_string(body);
            return false;
        }
        if (body < captured) {
            error = "truncated dump file; tried to read " + std::to_string(captured) +
                    " captured bytes, only got " + std::to_string(body);
            return false;
        }
        data = Bytes(header + kRecordHeaderSize, snapshot_);
    } else {
        if (body < captured) {
            error = "truncated dump file; tried to read " + std::to_string(captured) +
                    " captured bytes, only got " + std::to_string(body);
            return false;
        }
        data = Bytes(header + kRecordHeaderSize, captured);
    }
    at_ += kRecordHeaderSize + captured;
    return true;
}

// The words libpcap gives for a failed fread ("error reading dump file: Input/output error").
bool CaptureReader::ReadFailed(std::string& error) {
    error = std::string("error reading dump file: ") + std::strerror(readError_);
    return false;
}

CaptureReader::Next CaptureReader::ReadRecord(CaptureFrame& frame, std::string& error) {
    if (buffer_) {
        for (;;) {
            std::int64_t seconds = 0;
            std::int64_t microseconds = 0;
            std::uint32_t length = 0;
            error.clear();
            if (!NextOwn(frame.data, seconds, microseconds, length, error)) {
                return error.empty() ? Next::End : Next::Damaged;
            }
            ++frame_;
            if (filter_) {
                pcap_pkthdr header{};
                header.ts.tv_sec = static_cast<time_t>(seconds);
                header.ts.tv_usec = static_cast<suseconds_t>(microseconds);
                header.caplen = static_cast<bpf_u_int32>(frame.data.size());
                header.len = length;
                if (pcap_offline_filter(filter_.get(), &header, frame.data.data()) == 0) continue;
            }
            frame.meta.fileIndex = fileIndex_;
            frame.meta.frame = frame_;
            frame.meta.seconds = seconds;
            frame.meta.microseconds = static_cast<std::int32_t>(microseconds);
            return Next::Frame;
        }
    }
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int rc = pcap_next_ex(handle_, &header, &data);
        if (rc == PCAP_ERROR_BREAK) return Next::End;
        if (rc != 1) {
            error = pcap_geterr(handle_);
            return Next::Damaged;
        }
        ++frame_;
        if (filter_ && pcap_offline_filter(filter_.get(), header, data) == 0) continue;
        frame.data = Bytes(data, header->caplen);
        frame.meta.fileIndex = fileIndex_;
        frame.meta.frame = frame_;
        frame.meta.seconds = header->ts.tv_sec;
        frame.meta.microseconds = static_cast<std::int32_t>(header->ts.tv_usec);
        return Next::Frame;
    }
}

std::uint64_t CaptureReader::BytesRead() const {
    if (buffer_) return at_;
    std::FILE* file = pcap_file(handle_);
    if (file == nullptr) return 0;
    const long at = std::ftell(file);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

}  // namespace ovahost

#include "capture/CaptureReader.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
// Each record: seconds, micro- or nanoseconds, captured length, length on the wire.
constexpr std::size_t kRecordHeaderSize = 16;
constexpr std::uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr std::uint32_t kMagicNano = 0xA1B23C4D;
// libpcap's largest captured length for every link type that the packet path
// takes (its MAXIMUM_SNAPLEN); a longer record is damage.
constexpr std::uint32_t kMaxCapturedLength = 262144;
// The pages read are handed back every so many bytes, so that the resident
// memory stays flat however large the file (they stay in the page cache).
constexpr std::size_t kReleaseEvery = 4 << 20;

std::uint32_t Load32(const std::uint8_t* p, bool swapped) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return swapped ? __builtin_bswap32(v) : v;
}

// libpcap swaps fields inside the link header of byte-swapped Linux cooked
// captures (CAN frames); the mapping hands out the file's bytes unchanged, so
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
        std::string mapError;
        // A file that cannot be mapped is still read, through libpcap.
        reader->Map(::fileno(file), mapError);
    }
    return reader;
}

bool CaptureReader::Map(int fd, std::string& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kFileHeaderSize)) {
        error = "too small to map";
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
        error = std::strerror(errno);
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(at);
    std::uint32_t magic;
    std::memcpy(&magic, bytes, sizeof magic);
    const bool swapped =
        magic == __builtin_bswap32(kMagicMicro) || magic == __builtin_bswap32(kMagicNano);
    if (swapped) magic = __builtin_bswap32(magic);
    const int snapshot = pcap_snapshot(handle_);
    // pcapng, the patched-libpcap record format and the link types whose
    // headers libpcap rewrites stay with libpcap.
    if ((magic != kMagicMicro && magic != kMagicNano) || pcap_is_swapped(handle_) != swapped ||
        NeedsPseudoHeaderSwap(linkType_, swapped) || snapshot <= 0) {
        ::munmap(at, size);
        error = "not a classic pcap file";
        return false;
    }
    ::madvise(at, size, MADV_SEQUENTIAL);
    mapped_ = bytes;
    mappedSize_ = size;
    at_ = kFileHeaderSize;
    swapped_ = swapped;
    nanoseconds_ = magic == kMagicNano;
    snapshot_ = static_cast<std::uint32_t>(snapshot);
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
    return true;
}

// Only the pages before the current record: its bytes are the frame that
// the caller holds until the next ReadNext.
void CaptureReader::ReleaseReadPages(std::size_t recordStart) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t end = recordStart / page * page;
    if (end <= released_) return;
    ::madvise(const_cast<std::uint8_t*>(mapped_) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
}

CaptureReader::~CaptureReader() {
    if (mapped_ != nullptr) ::munmap(const_cast<std::uint8_t*>(mapped_), mappedSize_);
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
    return true;
}

// A record, as libpcap reads it: the header's lengths (swapped for old
// versions), a captured length above the snapshot length cut to it (its
// excess skipped), above libpcap's maximum an error, and the error texts that
// libpcap gives for each way the file ends early.
bool CaptureReader::NextMapped(Bytes& data, std::int64_t& seconds, std::int64_t& microseconds,
                               std::uint32_t& length, std::string& error) {
    const std::size_t left = mappedSize_ - at_;
    if (left == 0) return false;
    if (left < kRecordHeaderSize) {
        error = "truncated dump file; tried to read " + std::to_string(kRecordHeaderSize) +
                " header bytes, only got " + std::to_string(left);
        return false;
    }
    const std::uint8_t* header = mapped_ + at_;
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
    if (at_ - released_ >= kReleaseEvery) ReleaseReadPages(at_);
    at_ += kRecordHeaderSize + captured;
    return true;
}

CaptureReader::Next CaptureReader::ReadNext(CaptureFrame& frame, std::string& error) {
    if (mapped_ != nullptr) {
        for (;;) {
            std::int64_t seconds = 0;
            std::int64_t microseconds = 0;
            std::uint32_t length = 0;
            error.clear();
            if (!NextMapped(frame.data, seconds, microseconds, length, error)) {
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
    if (mapped_ != nullptr) return at_;
    std::FILE* file = pcap_file(handle_);
    if (file == nullptr) return 0;
    const long at = std::ftell(file);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

}  // namespace ovahost

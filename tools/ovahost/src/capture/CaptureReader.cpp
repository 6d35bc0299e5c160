#include "capture/CaptureReader.h"

#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "packet/LinkLayer.h"

namespace ovahost {

std::unique_ptr<CaptureReader> CaptureReader::Open(const std::string& path,
                                                   std::uint32_t fileIndex, std::string& error) {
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
    // On success libpcap owns the FILE and closes it in pcap_close.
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
    return reader;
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
    return true;
}

CaptureReader::Next CaptureReader::ReadNext(CaptureFrame& frame, std::string& error) {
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
    std::FILE* file = pcap_file(handle_);
    if (file == nullptr) return 0;
    const long at = std::ftell(file);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

}  // namespace ovahost

// Reads one capture file (pcap or pcapng) with libpcap, frame by frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TcpSegment.h"
#include "packet/ByteReader.h"

struct pcap;
struct bpf_program;

namespace ovahost {

struct CaptureFrame {
    Bytes data;  // valid until the next ReadNext
    PacketMeta meta;
};

class CaptureReader {
public:
    enum class Next { Frame, End, Damaged };

    // Empty with `error` set when the file is missing, unreadable, not a
    // capture, or of a link type that the packet path does not know.
    static std::unique_ptr<CaptureReader> Open(const std::string& path, std::uint32_t fileIndex,
                                               std::string& error);
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // A BPF expression in tcpdump's syntax. Frames that fail it are skipped but
    // still numbered, so frame numbers stay those of the file.
    bool SetFilter(const std::string& expression, std::string& error);

    // Damaged: the file ends inside a record or a block is corrupt; `error`
    // says what libpcap found. The frames before it have all been returned.
    Next ReadNext(CaptureFrame& frame, std::string& error);

    int LinkType() const { return linkType_; }
    std::uint64_t BytesRead() const;
    std::uint64_t TotalBytes() const { return totalBytes_; }
    std::uint64_t FramesRead() const { return frame_; }

private:
    CaptureReader() = default;

    pcap* handle_ = nullptr;
    std::unique_ptr<bpf_program> filter_;
    int linkType_ = 0;
    std::uint32_t fileIndex_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t totalBytes_ = 0;
};

}  // namespace ovahost

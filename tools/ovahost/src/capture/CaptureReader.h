// Reads one capture file (pcap or pcapng), frame by frame. A classic pcap file
// is read by the reader's own record parser over large blocks of the file,
// which gives the frames, their times and the point and text of any damage
// exactly as libpcap's reader does, at a fraction of its cost per record;
// pcapng and what the own reader does not take are read through libpcap.
// A file that shrinks or fails while it is read ends as damaged, as with
// libpcap (a memory mapping would die of SIGBUS there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // The own reader where the file allows it, else libpcap; Libpcap always
    // reads through libpcap (for comparing the two).
    enum class Method { Fastest, Libpcap };

    // Empty with `error` set when the file is missing, unreadable, not a
    // capture, or of a link type that the packet path does not know.
    static std::unique_ptr<CaptureReader> Open(const std::string& path, std::uint32_t fileIndex,
                                               std::string& error, Method method = Method::Fastest);
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // A BPF expression in tcpdump's syntax. Frames that fail it are skipped but
    // still numbered, so frame numbers stay those of the file.
    bool SetFilter(const std::string& expression, std::string& error);

    // Damaged: the file ends inside a record or a record is corrupt; `error`
    // says what libpcap says of it. The frames before it have all been returned.
    Next ReadNext(CaptureFrame& frame, std::string& error) {
        return plainRecords_ && ReadPlain(frame, error) ? Next::Frame : ReadRecord(frame, error);
    }

    int LinkType() const { return linkType_; }
    bool UsesOwnReader() const { return buffer_ != nullptr; }
    std::uint64_t BytesRead() const;
    std::uint64_t TotalBytes() const { return totalBytes_; }
    std::uint64_t FramesRead() const { return frame_; }

    // A classic pcap record's header: seconds, micro- or nanoseconds,
    // captured length, length on the wire.
    static constexpr std::size_t kRecordHeaderSize = 16;

private:
    CaptureReader() = default;
    // The common record in one look, inline: a plain file's record (see
    // `plainRecords_`) whole in the buffer and within both length limits.
    // False, with nothing read, for any other; ReadRecord takes that (and
    // would take this one the same way).
    bool ReadPlain(CaptureFrame& frame, std::string& error) {
        const std::size_t have = bufferStart_ + bufferLength_ - at_;
        if (have < kRecordHeaderSize) return false;
        const std::uint8_t* header = buffer_.get() + (at_ - bufferStart_);
        std::uint32_t fields[4];
        std::memcpy(fields, header, sizeof fields);
        const std::uint32_t captured = fields[2];
        if (captured > plainLimit_ || have - kRecordHeaderSize < captured) return false;
        error.clear();
        std::int64_t fraction = std::int64_t{static_cast<std::int32_t>(fields[1])};
        if (nanoseconds_) fraction /= 1000;
        frame.data = Bytes(header + kRecordHeaderSize, captured);
        frame.meta.fileIndex = fileIndex_;
        frame.meta.frame = ++frame_;
        frame.meta.seconds = std::int64_t{static_cast<std::int32_t>(fields[0])};
        frame.meta.microseconds = static_cast<std::int32_t>(fraction);
        at_ += kRecordHeaderSize + captured;
        return true;
    }
    Next ReadRecord(CaptureFrame& frame, std::string& error);
    // True when the own reader takes the file (read through `fd`, by offset).
    bool TakeOver(int fd);
    // The bytes from the current record on, at least `wanted` of them unless
    // the file ends first; reads more only when the buffer holds too few.
    std::size_t Fill(std::size_t wanted) {
        const std::size_t have = bufferStart_ + bufferLength_ - at_;
        return have >= wanted ? have : Refill(wanted);
    }
    std::size_t Refill(std::size_t wanted);
    // One record: false at the end or on damage (`error` set).
    bool NextOwn(Bytes& data, std::int64_t& seconds, std::int64_t& microseconds,
                 std::uint32_t& length, std::string& error);
    bool ReadFailed(std::string& error);

    pcap* handle_ = nullptr;
    std::unique_ptr<bpf_program> filter_;
    int linkType_ = 0;
    std::uint32_t fileIndex_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t totalBytes_ = 0;

    // The own reader: the file (libpcap's FILE's descriptor), the buffer of
    // its bytes from `bufferStart_` on, the offset of the next record, and
    // how its records read (the file header's facts).
    int fd_ = -1;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t bufferStart_ = 0;
    std::size_t bufferLength_ = 0;
    std::size_t at_ = 0;
    int readError_ = 0;  // errno of a failed read; the reader stops there
    std::uint32_t snapshot_ = 0;
    bool swapped_ = false;
    bool nanoseconds_ = false;
    enum class Lengths { InOrder, Swapped, MaybeSwapped } lengths_ = Lengths::InOrder;
    // ReadNext's shortcut: the records need no byte swap, no length swap and
    // no filter; one of at most `plainLimit_` captured bytes is taken whole.
    bool plainRecords_ = false;
    std::uint32_t plainLimit_ = 0;
};

}  // namespace ovahost

// Cuts one direction of an FTP control connection into messages (RFC 959
// section 4.2): from the client one command line, from the server one whole
// reply, where a multi-line reply runs from "xyz-" up to the line that begins
// "xyz " with the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "TcpSegment.h"
#include "driver/MessageRecord.h"
#include "stream/StreamReassembler.h"

namespace ovahost {

// The longest control message handed on whole; a longer one is handed on cut
// to this length and the rest of it is skipped.
inline constexpr std::size_t kMaxControlMessage = 64 * 1024;

enum class FtpSide : std::uint8_t { kUnknown, kClient, kServer };

struct FramedMessage {
    std::string_view bytes;  // valid during the callback only
    PacketMeta meta;         // the packet that carried the message's last byte
    PacketMeta firstMeta;    // the packet that carried its first byte
    MessageEnd end = MessageEnd::kComplete;
    std::uint64_t offset = 0;                // position of its first byte
    std::optional<std::uint64_t> peerAcked;  // of the segment that carried its first byte
};

class IFramedMessageSink {
public:
    virtual ~IFramedMessageSink() = default;
    virtual void OnFramedMessage(const FramedMessage& message) = 0;
    // After a hole, `length` bytes at `offset` up to and with the next line end
    // (the tail of a line whose start is missing) were skipped; `meta` carried
    // the first of them.
    virtual void OnResync(std::uint64_t offset, std::uint64_t length, const PacketMeta& meta) = 0;
};

struct FramerCounters {
    std::uint64_t messages = 0;
    std::uint64_t cutMessages = 0;   // longer than kMaxControlMessage
    std::uint64_t skippedBytes = 0;  // the rest of cut messages
    std::uint64_t resyncs = 0;       // line tails skipped after a hole
    std::uint64_t resyncBytes = 0;
};

class FtpMessageFramer {
public:
    // kUnknown: the first line decides: a reply code makes this the server.
    void SetSide(FtpSide side) { side_ = side; }
    FtpSide Side() const { return side_; }

    // `length` bytes at `offset` of the direction, carried by the segment `info`.
    void Feed(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
              const SegmentInfo& info, IFramedMessageSink& sink);
    // Bytes are missing: what was gathered is handed on (a multi-line reply
    // ends there), and the bytes up to the next line end are skipped.
    void OnGap(IFramedMessageSink& sink);
    // The stream ended: a remainder without line end is handed on.
    void Finish(IFramedMessageSink& sink);

    std::size_t BufferedBytes() const { return message_.size(); }
    // Heap bytes of the message buffer (none while it fits in the string itself).
    std::size_t Footprint() const {
        return message_.capacity() > std::string().capacity() ? HeapBytes(message_.capacity() + 1)
                                                              : 0;
    }
    const FramerCounters& Counters() const { return counters_; }

private:
    void Append(const std::uint8_t* data, std::size_t length, IFramedMessageSink& sink);
    void WholeLine(const std::uint8_t* data, std::size_t length, IFramedMessageSink& sink);
    void KeepPrefix(const std::uint8_t* data, std::size_t length);
    void EndOfLine(IFramedMessageSink& sink);
    bool EndLine();
    bool LineEndsMessage();
    void Emit(MessageEnd end, IFramedMessageSink& sink);
    void EndResync(IFramedMessageSink& sink);
    void Reset();

    FtpSide side_ = FtpSide::kUnknown;
    std::string message_;
    bool skipping_ = false;  // past kMaxControlMessage: drop until the message ends
    bool resync_ = false;    // after a hole: skip to the next line end
    bool inMultiline_ = false;
    char code_[3] = {};
    char linePrefix_[4] = {};  // first four bytes of the current line
    std::size_t lineLength_ = 0;
    PacketMeta meta_;
    // Where the message being gathered began.
    PacketMeta firstMeta_;
    std::uint64_t firstOffset_ = 0;
    std::optional<std::uint64_t> firstAcked_;
    std::uint64_t offset_ = 0;  // of the next byte fed
    std::optional<std::uint64_t> acked_;
    FramerCounters counters_;
    // The line tail being skipped after a hole, last: read only then (the
    // fields before are read with most segments).
    std::uint64_t resyncOffset_ = 0;
    std::uint64_t resyncLength_ = 0;
    PacketMeta resyncMeta_;
};

}  // namespace ovahost

// One direction of a TCP connection put back in sequence order: bytes are
// handed on once each, in order; retransmitted and overlapping bytes are
// dropped; segments that arrive early are held, up to a named limit, after
// which the missing bytes are skipped as a gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "TcpSegment.h"

namespace ovahost {

// Out-of-order bytes held per direction; a connection holds at most twice this.
inline constexpr std::size_t kMaxHeldBytesPerDirection = 128 * 1024;
// Out-of-order segments held per direction (bounds the bookkeeping of tiny ones).
inline constexpr std::size_t kMaxHeldSegmentsPerDirection = 512;

// The segment that carried some bytes: its packet, and how far it
// acknowledged the other direction (a position in that direction).
struct SegmentInfo {
    PacketMeta meta;
    std::optional<std::uint64_t> peerAcked;
};

// Receives one direction's bytes in sequence order.
class IStreamConsumer {
public:
    virtual ~IStreamConsumer() = default;
    // `length` bytes at `offset` of the direction, carried by `info`.
    virtual void OnStreamBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                               const SegmentInfo& info) = 0;
    // `length` bytes at `offset` are missing from the capture; the next bytes
    // follow them.
    virtual void OnStreamGap(std::uint64_t offset, std::uint64_t length) = 0;
};

struct ReassemblyCounters {
    std::uint64_t retransmittedBytes = 0;  // dropped as already delivered
    std::uint64_t gaps = 0;
    std::uint64_t gapBytes = 0;
};

class StreamReassembler {
public:
    // A SYN fixes the initial sequence number: data starts one after it.
    void OnSyn(std::uint32_t seq);
    // True when a SYN was seen and `seq` differs from its sequence number: a
    // new connection on the same endpoints.
    bool IsOtherSyn(std::uint32_t seq) const { return sawSyn_ && seq != isn_; }

    void OnData(std::uint32_t seq, const std::uint8_t* data, std::size_t length,
                const SegmentInfo& info, IStreamConsumer& consumer);
    // The position in this direction that an acknowledgement number names;
    // empty before the direction started or for one before its start.
    std::optional<std::uint64_t> AckPosition(std::uint32_t ack) const;

    // Hands on whatever is held, skipping the holes: used when the connection ends.
    void Flush(IStreamConsumer& consumer);

    bool Started() const { return started_; }
    std::uint64_t DeliveredBytes() const { return nextOffset_; }
    std::size_t HeldBytes() const { return heldBytes_; }
    std::size_t HeldSegments() const { return held_.size(); }
    const ReassemblyCounters& Counters() const { return counters_; }

private:
    struct Held {
        std::vector<std::uint8_t> bytes;
        SegmentInfo info;
    };

    void Deliver(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                 const SegmentInfo& info, IStreamConsumer& consumer);
    void DrainHeld(IStreamConsumer& consumer);
    void SkipTo(std::uint64_t offset, IStreamConsumer& consumer);

    bool started_ = false;
    bool sawSyn_ = false;
    std::uint32_t isn_ = 0;
    std::uint32_t baseSeq_ = 0;     // sequence number of offset 0
    std::uint64_t nextOffset_ = 0;  // next byte to hand on, counted from baseSeq_
    std::map<std::uint64_t, Held> held_;
    std::size_t heldBytes_ = 0;
    ReassemblyCounters counters_;
};

}  // namespace ovahost

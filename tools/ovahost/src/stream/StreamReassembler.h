// One direction of a TCP connection on a 64-bit line of positions (0 is the
// byte after the SYN, or the first byte seen when the SYN was not captured).
// Each sequence number is unwrapped against the highest position seen so far,
// so bytes land at their true offset however long the stream and however
// large its holes.
//
// In order (control connections): bytes are handed on once each, in order;
// segments that come early wait for the hole before them, which is given up
// as soon as it is known lost: the peer acknowledged past it, the connection
// ended, the held-bytes limit was reached, or the engine gives it up (the
// hole waited too long, or the memory budget is full).
//
// As they come (data connections): each byte range not seen before is handed
// on at its offset at once; nothing is held. Holes are reported when known
// lost (acknowledged past, or at the end).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "TcpSegment.h"

namespace ovahost {

// Out-of-order bytes held per direction; a connection holds at most twice this.
inline constexpr std::size_t kMaxHeldBytesPerDirection = 128 * 1024;
// Out-of-order segments held per direction (bounds the bookkeeping of tiny ones).
inline constexpr std::size_t kMaxHeldSegmentsPerDirection = 512;
// Separate ranges of seen bytes a data direction keeps; past it, its lowest
// hole is given up as lost.
inline constexpr std::size_t kMaxSeenRanges = 64;
// Holes given up that are remembered, so that bytes coming after them count as
// late and not as retransmitted.
inline constexpr std::size_t kRememberedHoles = 8;

// What an allocation of `n` bytes takes from the heap: a malloc chunk, its
// header included, in 16-byte steps (at least 32). Memory is counted so.
constexpr std::size_t HeapBytes(std::size_t n) {
    return n == 0 ? 0 : std::max<std::size_t>(32, (n + 8 + 15) & ~std::size_t{15});
}

// The segment that carried some bytes: its packet, how far it acknowledged the
// other direction (a position in that direction), and the capture clock then.
struct SegmentInfo {
    PacketMeta meta;
    std::optional<std::uint64_t> peerAcked;
    std::int64_t clock = 0;
};

// Receives one direction's bytes.
class IStreamConsumer {
public:
    virtual ~IStreamConsumer() = default;
    // `length` bytes at `offset` of the direction, carried by `info`.
    virtual void OnStreamBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                               const SegmentInfo& info) = 0;
    // `length` bytes at `offset` are missing from the capture and given up.
    virtual void OnStreamGap(std::uint64_t offset, std::uint64_t length) = 0;
};

struct ReassemblyCounters {
    std::uint64_t retransmittedBytes = 0;  // seen before: dropped
    std::uint64_t gaps = 0;                // holes given up
    std::uint64_t gapBytes = 0;            // bytes missing from the capture
    std::uint64_t lateBytes = 0;           // came after their hole was given up
    std::uint64_t beforeStartBytes = 0;    // before the first byte of a stream picked up mid-way
};

enum class Delivery : std::uint8_t { kInOrder, kAsTheyCome };

class StreamReassembler {
public:
    explicit StreamReassembler(Delivery delivery = Delivery::kInOrder) : delivery_(delivery) {}

    // A SYN fixes the initial sequence number: data starts one after it.
    void OnSyn(std::uint32_t seq);
    bool SawSyn() const { return sawSyn_; }
    std::uint32_t Isn() const { return isn_; }
    bool Started() const { return started_; }

    // The position of a sequence number of this direction (negative: before its
    // start); empty before the direction started. Sequence numbers wrap at
    // 2^32: of the positions that share the number's low 32 bits, the one
    // nearest the highest position seen (within 2^31 of it).
    std::optional<std::int64_t> Position(std::uint32_t seq) const {
        if (!started_) return std::nullopt;
        return StartedPosition(seq);
    }
    // The position an acknowledgement number names; empty before the start.
    std::optional<std::uint64_t> AckPosition(std::uint32_t ack) const {
        std::uint64_t position = 0;
        if (!AckPosition(ack, position)) return std::nullopt;
        return position;
    }
    // The same without an optional: false before the start (or before
    // position 0), else the position in `position`. On the path of every
    // segment the optional's two parts, written apart and read back as one,
    // cost a stall.
    bool AckPosition(std::uint32_t ack, std::uint64_t& position) const {
        if (!started_) return false;
        const std::int64_t at = StartedPosition(ack);
        if (at < 0) return false;
        position = static_cast<std::uint64_t>(at);
        // The FIN takes a sequence number of its own, which its ACK covers.
        if (position > finAt_) position = finAt_;
        return true;
    }
    // The peer's acknowledgement number `ack`: its position (as AckPosition),
    // and every hole before it given up (as OnAcked). The same number as the
    // last one costs no work.
    bool OnAck(std::uint32_t ack, IStreamConsumer& consumer, std::uint64_t& position) {
        if (lastAckValid_ && ack == lastAck_) {
            position = lastAckAt_;
            return true;
        }
        if (!AckPosition(ack, position)) return false;
        lastAckValid_ = true;
        lastAck_ = ack;
        lastAckAt_ = position;
        OnAcked(position, consumer);
        return true;
    }

    void OnData(std::uint32_t seq, const std::uint8_t* data, std::size_t length,
                const SegmentInfo& info, IStreamConsumer& consumer);
    // A FIN at `seq` (after any payload of its segment): the stream ends there.
    void OnFin(std::uint32_t seq);
    // The peer acknowledged up to `position`: every hole before it is lost.
    void OnAcked(std::uint64_t position, IStreamConsumer& consumer);
    // In order: the first hole is given up and what waited behind it handed
    // on. False when nothing is held.
    bool SkipFirstHole(IStreamConsumer& consumer);
    // The end: every hole is given up, up to the last byte known to exist.
    void Flush(IStreamConsumer& consumer);

    // In order: the next position to hand on. As they come: bytes handed on.
    std::uint64_t DeliveredBytes() const;
    std::size_t HeldBytes() const { return heldBytes_; }
    std::size_t HeldSegments() const { return heldSegments_; }
    // The capture clock when the first held segment came; 0 when none is held.
    std::int64_t HeldSince() const {
        return heldSegments_ == 0 ? 0 : held_.begin()->second.info.clock;
    }
    // Heap bytes this direction uses beyond its object. Read with every
    // segment: both counts sit beside the fields each segment reads anyway.
    std::size_t Footprint() const { return heldHeapBytes_ + rangeHeapBytes_; }
    const ReassemblyCounters& Counters() const { return counters_; }

private:
    // Position() once the direction started.
    std::int64_t StartedPosition(std::uint32_t seq) const {
        constexpr std::int64_t kTwoTo31 = std::int64_t{1} << 31;
        constexpr std::int64_t kTwoTo32 = std::int64_t{1} << 32;
        const std::uint32_t relative = seq - baseSeq_;
        const auto reference = static_cast<std::int64_t>(highest_);
        std::int64_t at = (reference & ~(kTwoTo32 - 1)) + relative;
        if (at - reference > kTwoTo31) {
            at -= kTwoTo32;
        } else if (reference - at > kTwoTo31) {
            at += kTwoTo32;
        }
        return at;
    }

    struct Held {
        std::vector<std::uint8_t> bytes;
        SegmentInfo info;
    };
    using Range = std::pair<std::uint64_t, std::uint64_t>;  // [first, second)

    void Start(std::uint32_t seq);
    void OrderedData(std::uint64_t at, const std::uint8_t* data, std::size_t length,
                     const SegmentInfo& info, IStreamConsumer& consumer);
    void UnorderedData(std::uint64_t at, const std::uint8_t* data, std::size_t length,
                       const SegmentInfo& info, IStreamConsumer& consumer);
    void Deliver(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                 const SegmentInfo& info, IStreamConsumer& consumer);
    void DrainHeld(IStreamConsumer& consumer);
    void SkipTo(std::uint64_t offset, IStreamConsumer& consumer);
    void SkipLostBefore(std::uint64_t limit, IStreamConsumer& consumer);
    void Gap(std::uint64_t from, std::uint64_t to, IStreamConsumer& consumer);
    // As they come: the holes below `limit` are reported lost and count as seen.
    void GiveUpBelow(std::uint64_t limit, IStreamConsumer& consumer);
    void CountOld(std::uint64_t from, std::uint64_t to);
    void RememberHole(std::uint64_t from, std::uint64_t to);
    // rangeHeapBytes_ again, after seen_ or holes_ may have grown.
    void RecountRanges() {
        rangeHeapBytes_ = static_cast<std::uint32_t>(HeapBytes(seen_.capacity() * sizeof(Range)) +
                                                     HeapBytes(holes_.capacity() * sizeof(Range)));
    }
    std::uint64_t KnownEnd() const;

    // No FIN seen (positions stay below 2^63).
    static constexpr std::uint64_t kNoFin = ~std::uint64_t{0};

    // The fields of every segment first, in 64 bytes (their object is read
    // in part): the acknowledgement and where the FIN caps it, the data's
    // position, the memory count and whether segments are held.
    Delivery delivery_;
    bool started_ = false;
    bool sawSyn_ = false;
    bool lastAckValid_ = false;  // the last acknowledgement number and its position
    std::uint32_t baseSeq_ = 0;  // sequence number of position 0
    std::uint32_t lastAck_ = 0;
    // Below 2^32: at most kMaxHeldSegmentsPerDirection segments of at most
    // kMaxHeldBytesPerDirection bytes in all, at most kMaxSeenRanges ranges.
    std::uint32_t heldHeapBytes_ = 0;   // the held segments' heap memory
    std::uint32_t rangeHeapBytes_ = 0;  // the heap memory of seen_ and holes_
    std::uint32_t heldSegments_ = 0;    // held_.size(), beside the fields above
    std::uint64_t highest_ = 0;         // end of the highest byte seen or acknowledged
    std::uint64_t acked_ = 0;           // how far the peer acknowledged
    std::uint64_t lastAckAt_ = 0;
    std::uint64_t nextOffset_ = 0;  // in order: the next byte to hand on
    std::uint64_t finAt_ = kNoFin;  // the FIN's position
    // Read when segments are held, or at a SYN.
    std::uint32_t heldBytes_ = 0;
    std::uint32_t isn_ = 0;
    std::map<std::uint64_t, Held> held_;
    // As they come: the ranges seen (or given up), sorted and apart.
    std::vector<Range> seen_;
    std::uint64_t handedOn_ = 0;
    std::vector<Range> holes_;  // the last holes given up
    ReassemblyCounters counters_;
};

}  // namespace ovahost

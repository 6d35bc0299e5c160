#include "StreamReassembler.h"

namespace ovahost {

void StreamReassembler::OnSyn(std::uint32_t seq) {
    if (started_) return;  // a retransmitted SYN, or one after a mid-stream pickup
    started_ = true;
    sawSyn_ = true;
    isn_ = seq;
    baseSeq_ = seq + 1;  // the SYN occupies one sequence number
}

void StreamReassembler::OnData(std::uint32_t seq, const std::uint8_t* data, std::size_t length,
                               const SegmentInfo& info, IStreamConsumer& consumer) {
    if (length == 0) return;
    if (!started_) {
        // No SYN captured: pick the stream up at the first byte we see.
        started_ = true;
        baseSeq_ = seq;
    }
    // Sequence numbers wrap at 2^32; the distance from the next expected byte,
    // taken modulo 2^32 as a signed value, places the segment on the 64-bit
    // offset line.
    const std::uint32_t expected = baseSeq_ + static_cast<std::uint32_t>(nextOffset_);
    const std::int64_t distance = static_cast<std::int32_t>(seq - expected);
    std::int64_t offset = static_cast<std::int64_t>(nextOffset_) + distance;
    if (offset < 0) {  // bytes before the start of the stream
        const std::uint64_t before = static_cast<std::uint64_t>(-offset);
        if (before >= length) {
            counters_.retransmittedBytes += length;
            return;
        }
        data += before;
        length -= static_cast<std::size_t>(before);
        counters_.retransmittedBytes += before;
        offset = 0;
    }
    const std::uint64_t at = static_cast<std::uint64_t>(offset);

    if (at <= nextOffset_) {
        Deliver(at, data, length, info, consumer);
        DrainHeld(consumer);
        return;
    }

    // Early: hold it, making room by skipping forward when the limit is reached.
    while (heldBytes_ + length > kMaxHeldBytesPerDirection ||
           held_.size() >= kMaxHeldSegmentsPerDirection) {
        if (held_.empty() || held_.begin()->first > at) {
            SkipTo(at, consumer);
            Deliver(at, data, length, info, consumer);
            DrainHeld(consumer);
            return;
        }
        SkipTo(held_.begin()->first, consumer);
        DrainHeld(consumer);
        if (at <= nextOffset_) {
            Deliver(at, data, length, info, consumer);
            DrainHeld(consumer);
            return;
        }
    }
    auto found = held_.find(at);
    if (found != held_.end()) {
        if (found->second.bytes.size() >= length) {
            counters_.retransmittedBytes += length;
            return;
        }
        heldBytes_ -= found->second.bytes.size();
        held_.erase(found);
    }
    held_.emplace(at, Held{std::vector<std::uint8_t>(data, data + length), info});
    heldBytes_ += length;
}

void StreamReassembler::Deliver(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                                const SegmentInfo& info, IStreamConsumer& consumer) {
    const std::uint64_t end = offset + length;
    if (end <= nextOffset_) {
        counters_.retransmittedBytes += length;
        return;
    }
    const std::uint64_t skip = nextOffset_ - offset;
    counters_.retransmittedBytes += skip;
    const std::uint64_t at = nextOffset_;
    nextOffset_ = end;
    consumer.OnStreamBytes(at, data + skip, length - static_cast<std::size_t>(skip), info);
}

void StreamReassembler::DrainHeld(IStreamConsumer& consumer) {
    while (!held_.empty() && held_.begin()->first <= nextOffset_) {
        auto node = held_.extract(held_.begin());
        heldBytes_ -= node.mapped().bytes.size();
        Deliver(node.key(), node.mapped().bytes.data(), node.mapped().bytes.size(),
                node.mapped().info, consumer);
    }
}

void StreamReassembler::SkipTo(std::uint64_t offset, IStreamConsumer& consumer) {
    if (offset <= nextOffset_) return;
    const std::uint64_t missing = offset - nextOffset_;
    ++counters_.gaps;
    counters_.gapBytes += missing;
    consumer.OnStreamGap(nextOffset_, missing);
    nextOffset_ = offset;
}

std::optional<std::uint64_t> StreamReassembler::AckPosition(std::uint32_t ack) const {
    if (!started_) return std::nullopt;
    const std::uint32_t expected = baseSeq_ + static_cast<std::uint32_t>(nextOffset_);
    const std::int64_t at =
        static_cast<std::int64_t>(nextOffset_) + static_cast<std::int32_t>(ack - expected);
    if (at < 0) return std::nullopt;
    return static_cast<std::uint64_t>(at);
}

void StreamReassembler::Flush(IStreamConsumer& consumer) {
    while (!held_.empty()) {
        SkipTo(held_.begin()->first, consumer);
        DrainHeld(consumer);
    }
}

}  // namespace ovahost

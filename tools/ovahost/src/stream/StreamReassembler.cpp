#include "stream/StreamReassembler.h"

#include <algorithm>

namespace ovahost {
namespace {

// What one held segment takes from the heap: its map node and its bytes.
std::size_t HeldHeapBytes(std::size_t length) {
    constexpr std::size_t kNode =
        32 + sizeof(std::uint64_t) + sizeof(std::vector<std::uint8_t>) + sizeof(SegmentInfo);
    return HeapBytes(kNode) + HeapBytes(length);
}

}  // namespace

void StreamReassembler::Start(std::uint32_t seq) {
    started_ = true;
    baseSeq_ = seq;
}

void StreamReassembler::OnSyn(std::uint32_t seq) {
    if (started_) return;  // a retransmitted SYN, or one after a mid-stream pickup
    sawSyn_ = true;
    isn_ = seq;
    Start(seq + 1);  // the SYN occupies one sequence number
}

void StreamReassembler::OnData(std::uint32_t seq, const std::uint8_t* data, std::size_t length,
                               const SegmentInfo& info, IStreamConsumer& consumer) {
    if (length == 0) return;
    if (!started_) Start(seq);  // no SYN captured: the stream starts at the first byte seen
    std::int64_t at = *Position(seq);
    if (at < 0) {  // bytes before the start of a stream picked up mid-way
        const auto before = static_cast<std::uint64_t>(-at);
        if (before >= length) {
            counters_.beforeStartBytes += length;
            return;
        }
        counters_.beforeStartBytes += before;
        data += before;
        length -= static_cast<std::size_t>(before);
        at = 0;
    }
    const auto offset = static_cast<std::uint64_t>(at);
    highest_ = std::max(highest_, offset + length);
    if (delivery_ == Delivery::kInOrder) {
        OrderedData(offset, data, length, info, consumer);
    } else {
        UnorderedData(offset, data, length, info, consumer);
    }
}

void StreamReassembler::OrderedData(std::uint64_t at, const std::uint8_t* data, std::size_t length,
                                    const SegmentInfo& info, IStreamConsumer& consumer) {
    // A hole before these bytes that the peer acknowledged is lost.
    if (at > nextOffset_ && acked_ > nextOffset_) SkipLostBefore(std::min(acked_, at), consumer);
    if (at <= nextOffset_) {
        Deliver(at, data, length, info, consumer);
        DrainHeld(consumer);
        return;
    }
    // Early: hold it, making room by giving up the first hole at the limits.
    while (heldBytes_ + length > kMaxHeldBytesPerDirection ||
           heldSegments_ >= kMaxHeldSegmentsPerDirection) {
        if (heldSegments_ == 0 || held_.begin()->first > at) {
            SkipTo(at, consumer);
            Deliver(at, data, length, info, consumer);
            DrainHeld(consumer);
            return;
        }
        SkipFirstHole(consumer);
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
        counters_.retransmittedBytes += found->second.bytes.size();
        heldBytes_ -= static_cast<std::uint32_t>(found->second.bytes.size());
        heldHeapBytes_ -= static_cast<std::uint32_t>(HeldHeapBytes(found->second.bytes.size()));
        held_.erase(found);
        --heldSegments_;
    }
    held_.emplace(at, Held{std::vector<std::uint8_t>(data, data + length), info});
    ++heldSegments_;
    heldBytes_ += static_cast<std::uint32_t>(length);
    heldHeapBytes_ += static_cast<std::uint32_t>(HeldHeapBytes(length));
}

// Each part of [at, at + length) that no seen range covers is handed on now.
void StreamReassembler::UnorderedData(std::uint64_t at, const std::uint8_t* data,
                                      std::size_t length, const SegmentInfo& info,
                                      IStreamConsumer& consumer) {
    const std::uint64_t end = at + length;
    // The common case: the bytes right after the last range.
    if (!seen_.empty() && seen_.back().second == at) {
        seen_.back().second = end;
        handedOn_ += length;
        consumer.OnStreamBytes(at, data, length, info);
        return;
    }
    std::uint64_t pos = at;
    auto it = std::lower_bound(seen_.begin(), seen_.end(), at,
                               [](const Range& r, std::uint64_t v) { return r.second < v; });
    for (auto r = it; r != seen_.end() && r->first < end && pos < end; ++r) {
        if (r->first > pos) {
            handedOn_ += r->first - pos;
            consumer.OnStreamBytes(pos, data + (pos - at), static_cast<std::size_t>(r->first - pos),
                                   info);
        }
        const std::uint64_t overlapEnd = std::min(end, r->second);
        if (overlapEnd > std::max(pos, r->first)) CountOld(std::max(pos, r->first), overlapEnd);
        pos = std::max(pos, r->second);
    }
    if (pos < end) {
        handedOn_ += end - pos;
        consumer.OnStreamBytes(pos, data + (pos - at), static_cast<std::size_t>(end - pos), info);
    }
    // Merge [at, end) into the ranges.
    auto first = std::lower_bound(seen_.begin(), seen_.end(), at,
                                  [](const Range& r, std::uint64_t v) { return r.second < v; });
    auto last = first;
    Range merged{at, end};
    while (last != seen_.end() && last->first <= end) {
        merged.first = std::min(merged.first, last->first);
        merged.second = std::max(merged.second, last->second);
        ++last;
    }
    first = seen_.erase(first, last);
    seen_.insert(first, merged);
    RecountRanges();
    if (seen_.size() > kMaxSeenRanges) GiveUpBelow(seen_[1].first, consumer);
}

void StreamReassembler::OnFin(std::uint32_t seq) {
    if (!started_) Start(seq);
    const std::int64_t at = *Position(seq);
    if (at < 0) return;
    finAt_ = static_cast<std::uint64_t>(at);
    lastAckValid_ = false;  // an acknowledgement past the FIN now stops at it
    highest_ = std::max(highest_, finAt_);
    acked_ = std::min(acked_, finAt_);
}

void StreamReassembler::OnAcked(std::uint64_t position, IStreamConsumer& consumer) {
    if (position <= acked_) return;
    acked_ = position;
    highest_ = std::max(highest_, position);
    if (delivery_ == Delivery::kInOrder) {
        // Holes with bytes waiting behind them; a hole with nothing behind it
        // waits for bytes that may still come (or for the end).
        while (heldSegments_ != 0 && acked_ > nextOffset_) {
            SkipTo(std::min(acked_, held_.begin()->first), consumer);
            DrainHeld(consumer);
        }
    } else {
        GiveUpBelow(acked_, consumer);
    }
}

void StreamReassembler::Deliver(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                                const SegmentInfo& info, IStreamConsumer& consumer) {
    const std::uint64_t end = offset + length;
    if (end <= nextOffset_) {
        CountOld(offset, end);
        return;
    }
    const std::uint64_t skip = nextOffset_ - offset;
    if (skip != 0) CountOld(offset, nextOffset_);
    const std::uint64_t at = nextOffset_;
    nextOffset_ = end;
    consumer.OnStreamBytes(at, data + skip, length - static_cast<std::size_t>(skip), info);
}

void StreamReassembler::DrainHeld(IStreamConsumer& consumer) {
    while (heldSegments_ != 0 && held_.begin()->first <= nextOffset_) {
        auto node = held_.extract(held_.begin());
        --heldSegments_;
        heldBytes_ -= static_cast<std::uint32_t>(node.mapped().bytes.size());
        heldHeapBytes_ -= static_cast<std::uint32_t>(HeldHeapBytes(node.mapped().bytes.size()));
        Deliver(node.key(), node.mapped().bytes.data(), node.mapped().bytes.size(),
                node.mapped().info, consumer);
    }
}

void StreamReassembler::Gap(std::uint64_t from, std::uint64_t to, IStreamConsumer& consumer) {
    ++counters_.gaps;
    counters_.gapBytes += to - from;
    RememberHole(from, to);
    consumer.OnStreamGap(from, to - from);
}

void StreamReassembler::SkipTo(std::uint64_t offset, IStreamConsumer& consumer) {
    if (offset <= nextOffset_) return;
    const std::uint64_t from = nextOffset_;
    nextOffset_ = offset;
    Gap(from, offset, consumer);
}

void StreamReassembler::SkipLostBefore(std::uint64_t limit, IStreamConsumer& consumer) {
    while (nextOffset_ < limit) {
        std::uint64_t target = limit;
        if (heldSegments_ != 0) target = std::min(target, held_.begin()->first);
        SkipTo(target, consumer);
        DrainHeld(consumer);
    }
}

bool StreamReassembler::SkipFirstHole(IStreamConsumer& consumer) {
    if (heldSegments_ == 0) return false;
    SkipTo(held_.begin()->first, consumer);
    DrainHeld(consumer);
    return true;
}

void StreamReassembler::GiveUpBelow(std::uint64_t limit, IStreamConsumer& consumer) {
    if (limit == 0) return;
    if (!seen_.empty() && seen_.front().first == 0 && seen_.front().second >= limit) return;
    std::uint64_t pos = 0;
    std::size_t kept = 0;  // ranges wholly below `limit` end here
    for (; kept < seen_.size() && seen_[kept].first < limit; ++kept) {
        if (seen_[kept].first > pos) Gap(pos, seen_[kept].first, consumer);
        pos = std::max(pos, seen_[kept].second);
    }
    if (pos < limit) {
        Gap(pos, limit, consumer);
        pos = limit;
    }
    // Everything below `pos` counts as seen now: one range.
    seen_.erase(seen_.begin(), seen_.begin() + static_cast<std::ptrdiff_t>(kept));
    if (!seen_.empty() && seen_.front().first <= pos) {
        seen_.front().first = 0;
        seen_.front().second = std::max(seen_.front().second, pos);
    } else {
        seen_.insert(seen_.begin(), Range{0, pos});
    }
    RecountRanges();
}

void StreamReassembler::CountOld(std::uint64_t from, std::uint64_t to) {
    std::uint64_t late = 0;
    for (const Range& hole : holes_) {
        const std::uint64_t a = std::max(from, hole.first);
        const std::uint64_t b = std::min(to, hole.second);
        if (a < b) late += b - a;
    }
    counters_.lateBytes += late;
    counters_.retransmittedBytes += (to - from) - late;
}

void StreamReassembler::RememberHole(std::uint64_t from, std::uint64_t to) {
    if (!holes_.empty() && holes_.back().second == from) {
        holes_.back().second = to;
        return;
    }
    if (holes_.size() >= kRememberedHoles) holes_.erase(holes_.begin());
    holes_.emplace_back(from, to);
    RecountRanges();
}

// The last position known to exist: the FIN's, else the highest acknowledged.
std::uint64_t StreamReassembler::KnownEnd() const { return finAt_ != kNoFin ? finAt_ : acked_; }

void StreamReassembler::Flush(IStreamConsumer& consumer) {
    if (!started_) return;
    if (delivery_ == Delivery::kInOrder) {
        while (SkipFirstHole(consumer)) {
        }
        SkipTo(KnownEnd(), consumer);
    } else {
        std::uint64_t end = KnownEnd();
        if (!seen_.empty()) end = std::max(end, seen_.back().second);
        GiveUpBelow(end, consumer);
    }
}

std::uint64_t StreamReassembler::DeliveredBytes() const {
    return delivery_ == Delivery::kInOrder ? nextOffset_ : handedOn_;
}

}  // namespace ovahost

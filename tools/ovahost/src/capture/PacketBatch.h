// A batch of what the reader thread hands one worker: TCP segments with their
// payload copied into the batch's own byte buffer, clock ticks (the capture
// time and frame that the reader has reached, for a worker's idle limits) and
// the ends of capture files, in the order the reader met them. The buffers
// are reserved once and never grow, so payload pointers stay valid and a
// reused batch allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "TcpSegment.h"

namespace ovahost {

struct BatchItem {
    // Clock: a packet time that another worker's segment carried.
    enum class Kind : std::uint8_t { Segment, Tick, FileEnd, Clock };
    Kind kind = Kind::Segment;
    TcpSegment segment;  // Segment: payload points into the batch; Tick: meta only

    // Constructors, not an aggregate: emplace_back builds an item in place
    // with them in every compiler (C++20's parenthesised aggregate
    // initialisation is not in clang 14).
    BatchItem() = default;
    BatchItem(Kind k, const TcpSegment& s) : kind(k), segment(s) {}
};

class PacketBatch {
public:
    // At most this many items, and this many payload bytes: the largest
    // captured frame, so that any one segment fits an empty batch. A worker
    // usually drains its ring and sleeps, so the reader wakes it (a system
    // call) once per batch: at 128 items those wake-ups took a fifth of the
    // reader's time, and runs at 8 threads were 1.3 to 1.9 times slower; at
    // 1,024 the wake-ups, the workers' hand-overs to the merge and its
    // rounds still cost 8 % of the run's time over 2,048.
    static constexpr std::size_t kMaxItems = 2048;
    static constexpr std::size_t kByteCapacity = 262144;

    PacketBatch() {
        items_.reserve(kMaxItems);
        bytes_.reset(new std::uint8_t[kByteCapacity]);
    }
    PacketBatch(PacketBatch&&) noexcept = default;
    PacketBatch& operator=(PacketBatch&&) noexcept = default;

    // False (and nothing added) when the batch has no room left for it.
    bool AddSegment(const TcpSegment& segment) {
        if (items_.size() == kMaxItems || kByteCapacity - used_ < segment.length) return false;
        // Built from the segment in place (a default item first, then a copy
        // over it, wrote each item twice).
        BatchItem& item = items_.emplace_back(BatchItem::Kind::Segment, segment);
        if (segment.length != 0) {
            std::memcpy(bytes_.get() + used_, segment.payload, segment.length);
            item.segment.payload = bytes_.get() + used_;
            used_ += segment.length;
        }
        return true;
    }
    bool AddMarker(BatchItem::Kind kind, const PacketMeta& meta) {
        if (items_.size() == kMaxItems) return false;
        BatchItem& item = items_.emplace_back();
        item.kind = kind;
        item.segment.meta = meta;
        return true;
    }

    void Clear() {
        items_.clear();
        used_ = 0;
    }
    bool Empty() const { return items_.empty(); }
    const std::vector<BatchItem>& Items() const { return items_; }

private:
    std::vector<BatchItem> items_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t used_ = 0;
};

}  // namespace ovahost

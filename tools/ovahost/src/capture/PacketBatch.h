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
#include <new>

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

    PacketBatch() : bytes_(new std::uint8_t[kCapacity]) {}
    PacketBatch(PacketBatch&&) noexcept = default;
    PacketBatch& operator=(PacketBatch&&) noexcept = default;

    // False (and nothing added) when the batch has no room left for it.
    bool AddSegment(const TcpSegment& segment) {
        const bool wide = !Narrow(segment.src.address) || !Narrow(segment.dst.address);
        const std::size_t size =
            sizeof(Record) + (wide ? sizeof(WideAddresses) : 0) + RoundUp(segment.length);
        if (count_ == kMaxItems || kCapacity - used_ < size) return false;
        // The fields straight into the batch: a record put together on the
        // stack and copied over was read back in wide loads that the narrow
        // stores before them could not be forwarded to.
        std::uint8_t* at = bytes_.get() + used_;
        Record& record = *new (at) Record;
        record.kind = BatchItem::Kind::Segment;
        record.flags = segment.flags;
        record.wide = wide;
        record.length = segment.length;
        record.srcPort = segment.src.port;
        record.dstPort = segment.dst.port;
        record.seq = segment.seq;
        record.ack = segment.ack;
        std::memcpy(&record.src4, segment.src.address.bytes.data(), 4);
        std::memcpy(&record.dst4, segment.dst.address.bytes.data(), 4);
        SetMeta(record, segment.meta);
        at += sizeof record;
        if (wide) {
            WideAddresses addresses;
            addresses.srcV6 = segment.src.address.v6;
            addresses.dstV6 = segment.dst.address.v6;
            std::memcpy(addresses.src, segment.src.address.bytes.data(), 16);
            std::memcpy(addresses.dst, segment.dst.address.bytes.data(), 16);
            std::memcpy(at, &addresses, sizeof addresses);
            at += sizeof addresses;
        }
        if (segment.length != 0) std::memcpy(at, segment.payload, segment.length);
        used_ += size;
        ++count_;
        return true;
    }
    bool AddMarker(BatchItem::Kind kind, const PacketMeta& meta) {
        if (count_ == kMaxItems || kCapacity - used_ < sizeof(Record)) return false;
        Record& record = *new (bytes_.get() + used_) Record;
        record.kind = kind;
        record.flags = 0;
        record.wide = false;
        record.length = 0;
        record.srcPort = 0;
        record.dstPort = 0;
        record.seq = 0;
        record.ack = 0;
        record.src4 = 0;
        record.dst4 = 0;
        SetMeta(record, meta);
        used_ += sizeof record;
        ++count_;
        return true;
    }

    void Clear() {
        count_ = 0;
        used_ = 0;
    }
    bool Empty() const { return count_ == 0; }
    std::size_t Size() const { return count_; }

    // Calls `use(const BatchItem&)` for each item in the order added. The
    // item is rebuilt in one place for each call; its payload points into
    // the batch and stays valid until the batch is cleared.
    template <typename Use>
    void ForEach(Use&& use) const {
        BatchItem item;
        TcpSegment& segment = item.segment;
        const std::uint8_t* at = bytes_.get();
        for (std::size_t i = 0; i < count_; ++i) {
            const Record& record = *std::launder(reinterpret_cast<const Record*>(at));
            at += sizeof record;
            item.kind = record.kind;
            segment.src.address.bytes = {};
            segment.dst.address.bytes = {};
            if (record.wide) {
                WideAddresses addresses;
                std::memcpy(&addresses, at, sizeof addresses);
                at += sizeof addresses;
                segment.src.address.v6 = addresses.srcV6;
                segment.dst.address.v6 = addresses.dstV6;
                std::memcpy(segment.src.address.bytes.data(), addresses.src, 16);
                std::memcpy(segment.dst.address.bytes.data(), addresses.dst, 16);
            } else {
                segment.src.address.v6 = false;
                segment.dst.address.v6 = false;
                std::memcpy(segment.src.address.bytes.data(), &record.src4, 4);
                std::memcpy(segment.dst.address.bytes.data(), &record.dst4, 4);
            }
            segment.src.port = record.srcPort;
            segment.dst.port = record.dstPort;
            segment.seq = record.seq;
            segment.ack = record.ack;
            segment.flags = record.flags;
            segment.payload = at;
            segment.length = record.length;
            segment.meta.fileIndex = record.fileIndex;
            segment.meta.frame = record.frame;
            segment.meta.seconds = record.seconds;
            segment.meta.microseconds = record.microseconds;
            at += RoundUp(record.length);
            use(static_cast<const BatchItem&>(item));
        }
    }

private:
    // An item in the batch's bytes: this record, for a segment between two
    // addresses that are not both IPv4 the two addresses whole, then the
    // payload, up to the next multiple of 8 bytes. Half the size of a
    // BatchItem, and the records and payloads of a batch lie in one run of
    // memory: the reader writes fewer lines that a worker read last.
    struct Record {
        BatchItem::Kind kind;
        std::uint8_t flags;
        bool wide;  // WideAddresses follow
        std::uint32_t length;
        std::uint16_t srcPort;
        std::uint16_t dstPort;
        std::uint32_t fileIndex;
        std::uint32_t seq;
        std::uint32_t ack;
        std::int32_t microseconds;
        std::uint32_t src4;  // an IPv4 address's bytes as they are
        std::uint32_t dst4;
        std::uint64_t frame;
        std::int64_t seconds;
    };
    struct WideAddresses {
        std::uint8_t src[16];
        std::uint8_t dst[16];
        bool srcV6;
        bool dstV6;
        std::uint8_t spare[6];
    };
    static_assert(sizeof(Record) % 8 == 0 && sizeof(WideAddresses) % 8 == 0);
    // Every item's records and the largest payload fit.
    static constexpr std::size_t kCapacity =
        kMaxItems * sizeof(Record) + sizeof(WideAddresses) + kByteCapacity;

    static std::size_t RoundUp(std::size_t n) { return (n + 7) & ~std::size_t{7}; }
    // An IPv4 address with nothing in the bytes after its four.
    static bool Narrow(const IpAddress& address) {
        std::uint32_t middle;
        std::uint64_t last;
        std::memcpy(&middle, address.bytes.data() + 4, sizeof middle);
        std::memcpy(&last, address.bytes.data() + 8, sizeof last);
        return !address.v6 && (middle | last) == 0;
    }
    static void SetMeta(Record& record, const PacketMeta& meta) {
        record.fileIndex = meta.fileIndex;
        record.frame = meta.frame;
        record.seconds = meta.seconds;
        record.microseconds = meta.microseconds;
    }

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t used_ = 0;
    std::size_t count_ = 0;
};

}  // namespace ovahost

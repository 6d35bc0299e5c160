// A batch of what the reader thread hands one worker: TCP segments with their
// payload copied into the batch's own byte buffer, clock ticks (the capture
// time and frame that the reader has reached, for a worker's idle limits) and
// the ends of capture files, in the order the reader met them. The buffer is
// reserved once and never grows, so payload pointers stay valid and a reused
// batch allocates nothing. The thread that fills a batch seals it (Seal)
// before another thread reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "TcpSegment.h"

namespace ovahost {

// An item as a worker reads it (PacketBatch::ForEach).
struct BatchItem {
    // Clock: a packet time that another worker's segment carried.
    enum class Kind : std::uint8_t { Segment, Tick, FileEnd, Clock };
    Kind kind = Kind::Segment;
    TcpSegment segment;  // Segment: payload points into the batch; Tick: meta only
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
        const std::size_t size = kRecordSize + (wide ? kWideSize : 0) + RoundUp(segment.length);
        if (count_ == kMaxItems || kCapacity - used_ < size) return false;
        std::uint8_t* at = bytes_.get() + used_;
        std::uint32_t src4;
        std::uint32_t dst4;
        std::memcpy(&src4, segment.src.address.bytes.data(), 4);
        std::memcpy(&dst4, segment.dst.address.bytes.data(), 4);
        PutRecord(at, BatchItem::Kind::Segment, segment.flags, wide, segment.length,
                  segment.src.port, segment.dst.port, segment.seq, segment.ack, src4, dst4,
                  segment.meta);
        if (wide) {
            std::uint64_t words[4];
            std::memcpy(words, segment.src.address.bytes.data(), 16);
            std::memcpy(words + 2, segment.dst.address.bytes.data(), 16);
            for (std::uint64_t word : words) Put(at, word);
            Put(at,
                std::uint64_t{segment.src.address.v6} | std::uint64_t{segment.dst.address.v6} << 8);
        }
        const std::uint8_t* from = segment.payload;
        std::size_t left = segment.length;
        for (; left >= 8; left -= 8, from += 8) {
            std::uint64_t word;
            std::memcpy(&word, from, 8);
            Put(at, word);
        }
        if (left != 0) PutTail(at, from, left);
        used_ += size;
        ++count_;
        return true;
    }
    bool AddMarker(BatchItem::Kind kind, const PacketMeta& meta) {
        if (count_ == kMaxItems || kCapacity - used_ < kRecordSize) return false;
        std::uint8_t* at = bytes_.get() + used_;
        PutRecord(at, kind, 0, false, 0, 0, 0, 0, 0, 0, 0, meta);
        used_ += kRecordSize;
        ++count_;
        return true;
    }

    // Makes everything added visible to the thread that the batch is handed
    // to next: the streaming stores are not ordered with the hand-over's own.
    void Seal() const {
#if defined(__x86_64__) && defined(__SSE2__)
        _mm_sfence();
#endif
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
            std::uint64_t w[kRecordSize / 8];
            std::memcpy(w, at, sizeof w);
            at += sizeof w;
            item.kind = static_cast<BatchItem::Kind>(w[0] & 0xFF);
            segment.flags = static_cast<std::uint8_t>(w[0] >> 8);
            const bool wide = ((w[0] >> 16) & 0xFF) != 0;
            segment.length = static_cast<std::uint32_t>(w[0] >> 32);
            segment.src.port = static_cast<std::uint16_t>(w[1]);
            segment.dst.port = static_cast<std::uint16_t>(w[1] >> 16);
            segment.meta.fileIndex = static_cast<std::uint32_t>(w[1] >> 32);
            segment.seq = static_cast<std::uint32_t>(w[2]);
            segment.ack = static_cast<std::uint32_t>(w[2] >> 32);
            segment.meta.microseconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(w[3]));
            segment.meta.frame = w[5];
            segment.meta.seconds = static_cast<std::int64_t>(w[6]);
            if (wide) {
                std::memcpy(segment.src.address.bytes.data(), at, 16);
                std::memcpy(segment.dst.address.bytes.data(), at + 16, 16);
                std::uint64_t families;
                std::memcpy(&families, at + 32, 8);
                segment.src.address.v6 = (families & 0xFF) != 0;
                segment.dst.address.v6 = ((families >> 8) & 0xFF) != 0;
                at += kWideSize;
            } else {
                const std::uint32_t src4 = static_cast<std::uint32_t>(w[3] >> 32);
                const std::uint32_t dst4 = static_cast<std::uint32_t>(w[4]);
                segment.src.address.v6 = false;
                segment.dst.address.v6 = false;
                segment.src.address.bytes = {};
                segment.dst.address.bytes = {};
                std::memcpy(segment.src.address.bytes.data(), &src4, 4);
                std::memcpy(segment.dst.address.bytes.data(), &dst4, 4);
            }
            segment.payload = at;
            at += RoundUp(segment.length);
            use(static_cast<const BatchItem&>(item));
        }
    }

private:
    // An item in the batch's bytes, in 8-byte words: the record (seven
    // words: kind, flags, whether the addresses follow whole, length | the
    // ports, file | sequence and acknowledgement numbers | microseconds,
    // IPv4 source | IPv4 destination | frame | seconds), for a segment
    // between two addresses that are not both IPv4 the two addresses whole
    // and their families (five words), then the payload, up to the next
    // whole word. Half the size of a BatchItem, and a batch is written from
    // its start to its end.
    //
    // The reader writes the words past its caches (streaming stores): the
    // batch's lines were last read by the worker, and an ordinary store
    // first fetches each line from there; whole lines written in order go
    // out without that.
    static constexpr std::size_t kRecordSize = 56;
    static constexpr std::size_t kWideSize = 40;
    // Every item's records and the largest payload fit.
    static constexpr std::size_t kCapacity = kMaxItems * kRecordSize + kWideSize + kByteCapacity;

    static std::size_t RoundUp(std::size_t n) { return (n + 7) & ~std::size_t{7}; }
    // An IPv4 address with nothing in the bytes after its four.
    static bool Narrow(const IpAddress& address) {
        std::uint32_t middle;
        std::uint64_t last;
        std::memcpy(&middle, address.bytes.data() + 4, sizeof middle);
        std::memcpy(&last, address.bytes.data() + 8, sizeof last);
        return !address.v6 && (middle | last) == 0;
    }
    static void Put(std::uint8_t*& at, std::uint64_t word) {
#if defined(__x86_64__) && defined(__SSE2__)
        _mm_stream_si64(reinterpret_cast<long long*>(at), static_cast<long long>(word));
#else
        std::memcpy(at, &word, sizeof word);
#endif
        at += sizeof word;
    }
    // The last 1 to 7 bytes of a payload as one word, the rest of it zero:
    // nothing is read past the payload, and every byte of the batch's lines
    // is written. Sizes known when compiled, so no call into memcpy.
    static void PutTail(std::uint8_t*& at, const std::uint8_t* from, std::size_t left) {
#if defined(__x86_64__) && defined(__SSE2__)
        // Little-endian: the first byte is the word's lowest.
        std::uint64_t word = 0;
        unsigned shift = 0;
        if ((left & 4) != 0) {
            std::uint32_t part;
            std::memcpy(&part, from, 4);
            word = part;
            from += 4;
            shift = 32;
        }
        if ((left & 2) != 0) {
            std::uint16_t part;
            std::memcpy(&part, from, 2);
            word |= std::uint64_t{part} << shift;
            from += 2;
            shift += 16;
        }
        if ((left & 1) != 0) word |= std::uint64_t{*from} << shift;
        Put(at, word);
#else
        std::memcpy(at, from, left);
        std::memset(at + left, 0, 8 - left);
        at += 8;
#endif
    }
    static void PutRecord(std::uint8_t*& at, BatchItem::Kind kind, std::uint8_t flags, bool wide,
                          std::uint32_t length, std::uint16_t srcPort, std::uint16_t dstPort,
                          std::uint32_t seq, std::uint32_t ack, std::uint32_t src4,
                          std::uint32_t dst4, const PacketMeta& meta) {
        Put(at, static_cast<std::uint64_t>(kind) | std::uint64_t{flags} << 8 |
                    std::uint64_t{wide} << 16 | std::uint64_t{length} << 32);
        Put(at, std::uint64_t{srcPort} | std::uint64_t{dstPort} << 16 |
                    std::uint64_t{meta.fileIndex} << 32);
        Put(at, std::uint64_t{seq} | std::uint64_t{ack} << 32);
        Put(at, std::uint64_t{static_cast<std::uint32_t>(meta.microseconds)} | std::uint64_t{src4}
                                                                                   << 32);
        Put(at, std::uint64_t{dst4});
        Put(at, meta.frame);
        Put(at, static_cast<std::uint64_t>(meta.seconds));
    }

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t used_ = 0;
    std::size_t count_ = 0;
};

}  // namespace ovahost

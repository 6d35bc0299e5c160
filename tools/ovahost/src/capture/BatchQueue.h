// Hands batches from one producer thread to one consumer thread through a
// ring of a fixed number of batch slots. The slots are made once and used
// again and again, so a batch's buffers keep their capacity and the steady
// state allocates nothing; the threads meet once per batch (two atomic
// counters, a futex wait only when one side has to wait), never per packet.
// A full ring makes the producer wait: nothing is ever dropped. A slot's batch
// is made when the producer first takes the slot, so that a short run (or a
// worker that gets little) makes only the batches it uses.
//
//   BatchQueue<PacketBatch> queue(4);
//   producer:  PacketBatch& b = queue.Writable(); b.Add(...); queue.Publish(); ... queue.Close();
//   consumer:  while (PacketBatch* b = queue.Readable()) { use(*b); queue.Release(); }
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ovahost {

template <typename Batch>
class BatchQueue {
public:
    // `slots` batches in the ring (at least 2: one filling, one being read).
    explicit BatchQueue(std::size_t slots) : slots_(slots < 2 ? 2 : slots) {}
    BatchQueue(const BatchQueue&) = delete;
    BatchQueue& operator=(const BatchQueue&) = delete;

    // Producer: the slot to fill next, cleared. When every slot holds a batch
    // that the consumer has not released, waits until half of them are free,
    // so that a producer ahead of its consumer sleeps once per half ring, not
    // once per batch.
    Batch& Writable() {
        const std::uint64_t tail = published_.load(std::memory_order_relaxed) >> 1;
        const std::uint64_t ringSize = slots_.size();
        if (tail - released_.load(std::memory_order_acquire) == ringSize) {
            ++producerWaits_;
            const std::uint64_t wakeAt = tail - ringSize + (ringSize + 1) / 2;
            SpinThenWait(released_, producerWakeAt_, wakeAt,
                         [&](std::uint64_t head) { return head >= wakeAt; });
        }
        std::unique_ptr<Batch>& slot = slots_[tail % ringSize];
        // Made before the slot is first published: the consumer sees it
        // through the publish.
        if (!slot) slot = std::make_unique<Batch>();
        slot->Clear();
        return *slot;
    }

    // Producer: hands the slot returned by Writable to the consumer.
    void Publish() {
        const std::uint64_t published = published_.fetch_add(2, std::memory_order_seq_cst) + 2;
        Wake(published_, consumerWakeAt_, published);
    }

    // Producer: no batch follows; the consumer reads what is published, then
    // gets nullptr.
    void Close() {
        const std::uint64_t published = published_.fetch_or(1, std::memory_order_seq_cst) | 1;
        Wake(published_, consumerWakeAt_, published);
    }

    // Consumer: the oldest published batch, waiting for one; nullptr once the
    // queue is closed and every batch read.
    Batch* Readable() {
        const std::uint64_t head = released_.load(std::memory_order_relaxed);
        // Any change of the word (a batch, or the close) is news.
        const std::uint64_t news = (head << 1) + 1;
        const std::uint64_t published = SpinThenWait(published_, consumerWakeAt_, news,
                                                     [&](std::uint64_t p) { return p >= news; });
        if ((published >> 1) != head) return slots_[head % slots_.size()].get();
        return nullptr;  // closed, and nothing left
    }

    // Consumer: gives the batch returned by Readable back for reuse.
    void Release() {
        const std::uint64_t released = released_.fetch_add(1, std::memory_order_seq_cst) + 1;
        Wake(released_, producerWakeAt_, released);
    }

    // How often the producer found the ring full and waited (producer thread).
    std::uint64_t ProducerWaits() const { return producerWaits_; }

private:
    // A thread that has to wait spins for a few microseconds first (the other
    // side is usually about to move), then sleeps in the kernel until the
    // other side's counter reaches `wakeAt`, which it announces in `wakeAt_`
    // so that the other side calls into the kernel only when someone sleeps
    // and the awaited point is reached. Both stores and both loads are
    // sequentially consistent: either the sleeper sees the new count, or the
    // waker sees the announcement.
    static constexpr int kSpins = 1024;

    template <typename Ready>
    static std::uint64_t SpinThenWait(std::atomic<std::uint64_t>& counter,
                                      std::atomic<std::uint64_t>& wakeAt_, std::uint64_t wakeAt,
                                      Ready ready) {
        std::uint64_t value = counter.load(std::memory_order_acquire);
        for (int i = 0; i < kSpins && !ready(value); ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            value = counter.load(std::memory_order_acquire);
        }
        while (!ready(value)) {
            wakeAt_.store(wakeAt, std::memory_order_seq_cst);
            value = counter.load(std::memory_order_seq_cst);
            if (ready(value)) break;
            counter.wait(value, std::memory_order_seq_cst);
            value = counter.load(std::memory_order_acquire);
        }
        wakeAt_.store(0, std::memory_order_relaxed);
        return value;
    }

    static void Wake(std::atomic<std::uint64_t>& counter, std::atomic<std::uint64_t>& wakeAt_,
                     std::uint64_t value) {
        const std::uint64_t wakeAt = wakeAt_.load(std::memory_order_seq_cst);
        if (wakeAt != 0 && value >= wakeAt) counter.notify_one();
    }

    std::vector<std::unique_ptr<Batch>> slots_;
    // Batches published, times two, plus one once closed: one word, so that
    // the consumer waits on a single value for either news.
    alignas(64) std::atomic<std::uint64_t> published_{0};
    // Batches released by the consumer.
    alignas(64) std::atomic<std::uint64_t> released_{0};
    // What a sleeping side waits for (0: nobody sleeps): the consumer a value
    // of published_, the producer a value of released_.
    alignas(64) std::atomic<std::uint64_t> consumerWakeAt_{0};
    alignas(64) std::atomic<std::uint64_t> producerWakeAt_{0};
    std::uint64_t producerWaits_ = 0;
};

}  // namespace ovahost

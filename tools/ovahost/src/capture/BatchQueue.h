// Hands batches from one producer thread to one consumer thread through a
// ring of a fixed number of batch slots. The slots are made once and used
// again and again, so a batch's buffers keep their capacity and the steady
// state allocates nothing; the threads meet once per batch (two atomic
// counters, a futex wait only when one side has to wait), never per packet.
// A full ring makes the producer wait: nothing is ever dropped.
//
//   BatchQueue<PacketBatch> queue(4);
//   producer:  PacketBatch& b = queue.Writable(); b.Add(...); queue.Publish(); ... queue.Close();
//   consumer:  while (PacketBatch* b = queue.Readable()) { use(*b); queue.Release(); }
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovahost {

template <typename Batch>
class BatchQueue {
public:
    // `slots` batches in the ring (at least 2: one filling, one being read).
    explicit BatchQueue(std::size_t slots) : slots_(slots < 2 ? 2 : slots) {}
    BatchQueue(const BatchQueue&) = delete;
    BatchQueue& operator=(const BatchQueue&) = delete;

    // Producer: the slot to fill next, cleared. Waits while every slot holds a
    // batch that the consumer has not released.
    Batch& Writable() {
        const std::uint64_t tail = published_.load(std::memory_order_relaxed) >> 1;
        std::uint64_t head = released_.load(std::memory_order_acquire);
        if (tail - head == slots_.size()) {
            ++producerWaits_;
            while (tail - head == slots_.size()) {
                released_.wait(head, std::memory_order_acquire);
                head = released_.load(std::memory_order_acquire);
            }
        }
        Batch& batch = slots_[tail % slots_.size()];
        batch.Clear();
        return batch;
    }

    // Producer: hands the slot returned by Writable to the consumer.
    void Publish() {
        published_.fetch_add(2, std::memory_order_release);
        published_.notify_one();
    }

    // Producer: no batch follows; the consumer reads what is published, then
    // gets nullptr.
    void Close() {
        published_.fetch_or(1, std::memory_order_release);
        published_.notify_one();
    }

    // Consumer: the oldest published batch, waiting for one; nullptr once the
    // queue is closed and every batch read.
    Batch* Readable() {
        const std::uint64_t head = released_.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint64_t published = published_.load(std::memory_order_acquire);
            if ((published >> 1) != head) return &slots_[head % slots_.size()];
            if ((published & 1) != 0) return nullptr;
            published_.wait(published, std::memory_order_acquire);
        }
    }

    // Consumer: gives the batch returned by Readable back for reuse.
    void Release() {
        released_.fetch_add(1, std::memory_order_release);
        released_.notify_one();
    }

    // How often the producer found the ring full and waited (producer thread).
    std::uint64_t ProducerWaits() const { return producerWaits_; }

private:
    std::vector<Batch> slots_;
    // Batches published, times two, plus one once closed: one word, so that
    // the consumer waits on a single value for either news.
    alignas(64) std::atomic<std::uint64_t> published_{0};
    // Batches released by the consumer.
    alignas(64) std::atomic<std::uint64_t> released_{0};
    std::uint64_t producerWaits_ = 0;
};

}  // namespace ovahost

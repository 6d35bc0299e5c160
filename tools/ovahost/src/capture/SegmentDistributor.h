// The hand-over from one reader thread to N workers: the reader puts each TCP
// segment into the current batch of the worker that owns its host pair
// (HostPairShard), and ticks and file ends into every worker's batch; a full
// batch goes to that worker's BatchQueue, where the reader waits while the
// worker is behind. Each worker drains its own queue on its own thread.
//
//   SegmentDistributor hand(workers);
//   ReaderThread reader(hand, [&](SegmentDistributor& d) { ... d.AddSegment(s); ... });
//   worker i:  DrainQueue(hand.Queue(i), [&](const BatchItem& item) { ... });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "TcpSegment.h"
#include "capture/BatchQueue.h"
#include "capture/HostPairShard.h"
#include "capture/PacketBatch.h"

namespace ovahost {

class SegmentDistributor {
public:
    // Batches in each worker's ring: one being filled, one being read, and
    // room for the reader to run ahead over a burst. A deeper ring lets the
    // reader run on while a worker waits for a processor (8 workers, the
    // reader and the merge on 8 processors: 12 slots took runs a fifth
    // faster), but each slot is a batch of memory and every worker's output
    // waits in memory for the slowest one: `-F jsonl` on 2.4 M packets at 8
    // threads peaked at 78 MB with 12 slots, 55 MB with 6 and 35 MB with 4,
    // against 8.4 MB at one thread.
    static constexpr std::size_t kSlotsPerWorker = 4;

    explicit SegmentDistributor(std::size_t workers, std::size_t slotsPerWorker = kSlotsPerWorker);
    SegmentDistributor(const SegmentDistributor&) = delete;
    SegmentDistributor& operator=(const SegmentDistributor&) = delete;

    // Reader thread only. The payload is copied; the segment need not outlive the call.
    // Returns the worker that owns it.
    std::size_t AddSegment(const TcpSegment& segment) {
        const std::size_t worker =
            HostPairShard(segment.src.address, segment.dst.address, queues_.size());
        PacketBatch* batch = filling_[worker];
        if (batch == nullptr || !batch->AddSegment(segment)) AddToNextBatch(worker, segment);
        return worker;
    }
    void AddTick(const PacketMeta& meta);  // to every worker
    // A Clock item to every worker but `owner` (which has the segment itself).
    void AddClock(const PacketMeta& meta, std::size_t owner);
    void AddFileEnd(const PacketMeta& meta);  // to every worker
    // Hands on every partly filled batch (a live capture with nothing to read).
    void Flush();
    // Flush, then no more batches: each worker's DrainQueue returns.
    void Close();
    // How often the reader waited for a worker that was behind.
    std::uint64_t ReaderWaits() const;
    std::size_t Workers() const { return queues_.size(); }

    // Worker `worker`'s side.
    BatchQueue<PacketBatch>& Queue(std::size_t worker) { return *queues_[worker]; }

private:
    PacketBatch& Filling(std::size_t worker);
    // AddSegment's slow part: the worker's batch is full, or none is taken yet.
    void AddToNextBatch(std::size_t worker, const TcpSegment& segment);
    void PublishFilling(std::size_t worker);

    std::vector<std::unique_ptr<BatchQueue<PacketBatch>>> queues_;
    std::vector<PacketBatch*> filling_;  // per worker, nullptr: none taken yet
};

// Calls `use` for every item of every batch until the queue is closed and drained.
void DrainQueue(BatchQueue<PacketBatch>& queue, const std::function<void(const BatchItem&)>& use);

// Runs `read` on a thread of its own, then closes the distributor so that the
// workers end; joined on destruction.
class ReaderThread {
public:
    ReaderThread(SegmentDistributor& distributor, std::function<void(SegmentDistributor&)> read);
    ~ReaderThread() { Join(); }
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace ovahost

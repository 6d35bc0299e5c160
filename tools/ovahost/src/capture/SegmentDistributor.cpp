#include "capture/SegmentDistributor.h"

namespace ovahost {

SegmentDistributor::SegmentDistributor(std::size_t workers, std::size_t slotsPerWorker) {
    if (workers == 0) workers = 1;
    for (std::size_t i = 0; i < workers; ++i) {
        queues_.push_back(std::make_unique<BatchQueue<PacketBatch>>(slotsPerWorker));
    }
    filling_.assign(workers, nullptr);
}

PacketBatch& SegmentDistributor::Filling(std::size_t worker) {
    if (filling_[worker] == nullptr) filling_[worker] = &queues_[worker]->Writable();
    return *filling_[worker];
}

void SegmentDistributor::PublishFilling(std::size_t worker) {
    if (filling_[worker] == nullptr) return;
    filling_[worker]->Seal();
    queues_[worker]->Publish();
    filling_[worker] = nullptr;
}

void SegmentDistributor::AddToNextBatch(std::size_t worker, const TcpSegment& segment) {
    if (filling_[worker] != nullptr) PublishFilling(worker);
    // An empty batch holds any one segment.
    Filling(worker).AddSegment(segment);
}

void SegmentDistributor::AddClock(const PacketMeta& meta, std::size_t owner) {
    for (std::size_t worker = 0; worker < queues_.size(); ++worker) {
        if (worker == owner) continue;
        if (Filling(worker).AddMarker(BatchItem::Kind::Clock, meta)) continue;
        PublishFilling(worker);
        Filling(worker).AddMarker(BatchItem::Kind::Clock, meta);
    }
}

void SegmentDistributor::AddTick(const PacketMeta& meta) {
    for (std::size_t worker = 0; worker < queues_.size(); ++worker) {
        if (Filling(worker).AddMarker(BatchItem::Kind::Tick, meta)) continue;
        PublishFilling(worker);
        Filling(worker).AddMarker(BatchItem::Kind::Tick, meta);
    }
}

void SegmentDistributor::AddFileEnd(const PacketMeta& meta) {
    for (std::size_t worker = 0; worker < queues_.size(); ++worker) {
        if (Filling(worker).AddMarker(BatchItem::Kind::FileEnd, meta)) continue;
        PublishFilling(worker);
        Filling(worker).AddMarker(BatchItem::Kind::FileEnd, meta);
    }
}

void SegmentDistributor::Flush() {
    for (std::size_t worker = 0; worker < queues_.size(); ++worker) {
        if (filling_[worker] != nullptr && !filling_[worker]->Empty()) PublishFilling(worker);
    }
}

void SegmentDistributor::Close() {
    Flush();
    // A slot taken but left empty is simply not published.
    for (std::size_t worker = 0; worker < queues_.size(); ++worker) {
        filling_[worker] = nullptr;
        queues_[worker]->Close();
    }
}

std::uint64_t SegmentDistributor::ReaderWaits() const {
    std::uint64_t waits = 0;
    for (const auto& queue : queues_) waits += queue->ProducerWaits();
    return waits;
}

void DrainQueue(BatchQueue<PacketBatch>& queue, const std::function<void(const BatchItem&)>& use) {
    while (const PacketBatch* batch = queue.Readable()) {
        batch->ForEach(use);
        queue.Release();
    }
}

ReaderThread::ReaderThread(SegmentDistributor& distributor,
                           std::function<void(SegmentDistributor&)> read)
    : thread_([&distributor, read = std::move(read)] {
          read(distributor);
          distributor.Close();
      }) {}

}  // namespace ovahost

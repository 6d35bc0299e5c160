// The serial part of a threaded run, per packet: what the reader thread does
// (read a frame, take it through the link, IP and TCP layers, pick its
// worker) and what handing it over costs (the copy into a batch, the batch
// queues), with 1 to 8 workers that only drain: per segment in real time, and
// in the reader's own processor time.
//
//   OVAHOST_BENCH_CAPTURE=build/bench/e2e/large.pcap build/bench/bin/bench_hand_over
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/CaptureReader.h"
#include "capture/HostPairShard.h"
#include "capture/SegmentDistributor.h"
#include "packet/PacketDecoder.h"

namespace {

using namespace ovahost;

double ThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string CapturePath() {
    const char* path = std::getenv("OVAHOST_BENCH_CAPTURE");
    return path != nullptr ? path : "build/bench/e2e/large.pcap";
}

// Every TCP segment of the capture, each with a payload of its own.
struct Segments {
    std::vector<TcpSegment> segments;
    std::vector<std::vector<std::uint8_t>> payloads;
};

const Segments& CaptureSegments() {
    static const Segments all = [] {
        Segments s;
        std::string error;
        std::unique_ptr<CaptureReader> reader = CaptureReader::Open(CapturePath(), 0, error);
        if (!reader) return s;
        PacketDecoder packets(reader->LinkType());
        CaptureFrame frame;
        while (reader->ReadNext(frame, error) == CaptureReader::Next::Frame) {
            if (std::optional<TcpSegment> segment = packets.Decode(frame.data, frame.meta)) {
                s.payloads.emplace_back(segment->payload, segment->payload + segment->length);
                s.segments.push_back(*segment);
            }
        }
        for (std::size_t i = 0; i < s.segments.size(); ++i)
            s.segments[i].payload = s.payloads[i].data();
        return s;
    }();
    return all;
}

template <typename Reader>
void ForEachFrame(benchmark::State& state, CaptureReader::Method method, Reader&& use) {
    std::uint64_t packets = 0;
    for (auto _ : state) {
        std::string error;
        std::unique_ptr<CaptureReader> reader =
            CaptureReader::Open(CapturePath(), 0, error, method);
        if (!reader) {
            state.SkipWithError(("no capture: " + CapturePath() + ": " + error).c_str());
            return;
        }
        PacketDecoder decoder(reader->LinkType());
        CaptureFrame frame;
        while (reader->ReadNext(frame, error) == CaptureReader::Next::Frame) {
            use(decoder, frame);
            ++packets;
        }
    }
    state.counters["per_packet"] = benchmark::Counter(
        static_cast<double>(packets), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The reader thread's own work, without handing over: read, decode, pick the worker.
void BM_ReadDecodeShard(benchmark::State& state) {
    const auto method =
        state.range(0) == 0 ? CaptureReader::Method::Fastest : CaptureReader::Method::Libpcap;
    std::size_t sum = 0;
    TcpSegment s;
    ForEachFrame(state, method, [&sum, &s](PacketDecoder& decoder, const CaptureFrame& frame) {
        if (decoder.DecodeInto(frame.data, frame.meta, s)) {
            sum += HostPairShard(s.src.address, s.dst.address, 8);
        }
    });
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReadDecodeShard)->Arg(0)->Arg(1)->ArgName("libpcap")->Unit(benchmark::kMillisecond);

// Workers that drain their queues and read what a pipeline reads first of
// each segment: its fields and its payload's first byte.
std::vector<std::thread> StartReadingWorkers(SegmentDistributor& hand, std::size_t workers) {
    std::vector<std::thread> drains;
    for (std::size_t w = 0; w < workers; ++w) {
        drains.emplace_back([&hand, w] {
            std::uint64_t sum = 0;
            DrainQueue(hand.Queue(w), [&sum](const BatchItem& item) {
                const TcpSegment& s = item.segment;
                sum += s.seq + s.ack + s.src.port + s.meta.frame;
                if (s.length != 0) sum += s.payload[0];
            });
            benchmark::DoNotOptimize(sum);
        });
    }
    return drains;
}

// Handing the capture's segments to N workers that only drain their queues.
void BM_HandOver(benchmark::State& state) {
    const Segments& all = CaptureSegments();
    if (all.segments.empty()) {
        state.SkipWithError(("no capture: " + CapturePath()).c_str());
        return;
    }
    const std::size_t workers = static_cast<std::size_t>(state.range(0));
    std::uint64_t handed = 0;
    double readerSeconds = 0;
    for (auto _ : state) {
        SegmentDistributor hand(workers);
        std::vector<std::thread> drains = StartReadingWorkers(hand, workers);
        {
            ReaderThread reader(hand, [&all, &readerSeconds](SegmentDistributor& d) {
                const double start = ThreadCpuSeconds();
                for (const TcpSegment& s : all.segments) d.AddSegment(s);
                readerSeconds += ThreadCpuSeconds() - start;
            });
        }
        for (std::thread& t : drains) t.join();
        handed += all.segments.size();
    }
    state.counters["per_segment"] = benchmark::Counter(
        static_cast<double>(handed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The reader's own processor time per segment, its waits for workers left out.
    state.counters["reader_cpu_ns"] = readerSeconds * 1e9 / static_cast<double>(handed);
}
BENCHMARK(BM_HandOver)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("workers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reader thread whole: read, decode, hand over to N workers that read
// each segment, as ReadCapture and the sharding sink do (their clock and
// progress items left out); the reader's own processor time per packet.
void BM_ReaderThread(benchmark::State& state) {
    const std::size_t workers = static_cast<std::size_t>(state.range(0));
    std::uint64_t packets = 0;
    double readerSeconds = 0;
    for (auto _ : state) {
        SegmentDistributor hand(workers);
        std::vector<std::thread> drains = StartReadingWorkers(hand, workers);
        bool opened = true;
        {
            ReaderThread reader(hand, [&](SegmentDistributor& d) {
                const double start = ThreadCpuSeconds();
                std::string error;
                std::unique_ptr<CaptureReader> capture =
                    CaptureReader::Open(CapturePath(), 0, error);
                if (!capture) {
                    opened = false;
                    return;
                }
                PacketDecoder decoder(capture->LinkType());
                CaptureFrame frame;
                TcpSegment segment;
                while (capture->ReadNext(frame, error) == CaptureReader::Next::Frame) {
                    ++packets;
                    if (decoder.DecodeInto(frame.data, frame.meta, segment)) d.AddSegment(segment);
                }
                readerSeconds += ThreadCpuSeconds() - start;
            });
        }
        for (std::thread& t : drains) t.join();
        if (!opened) {
            state.SkipWithError(("no capture: " + CapturePath()).c_str());
            return;
        }
    }
    state.counters["reader_cpu_ns"] = readerSeconds * 1e9 / static_cast<double>(packets);
}
BENCHMARK(BM_ReaderThread)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("workers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Peak memory of the stream engine under the shapes that used to grow it
// without bound: many live control connections, each with a partial line and
// bytes held behind a hole, and one-byte segments out of order. Each benchmark
// runs once (peak resident memory is the process's); run each in a process of
// its own (bench/run-stream-memory.sh) and compare peak_rss_MiB with budget_MiB
// (kStreamMemoryBudget).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/MessageRecord.h"
#include "stream/StreamEngine.h"

namespace {

using namespace ovahost;

class CountingSink final : public IMessageConsumer {
public:
    void OnMessage(const MessageRecord&) override { ++messages; }
    std::uint64_t messages = 0;
};

double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

TcpSegment Segment(std::uint32_t client, std::uint32_t seq, const std::uint8_t* data,
                   std::uint32_t length, std::int64_t seconds) {
    TcpSegment s;
    s.src.address.bytes = {10, static_cast<std::uint8_t>(client >> 16),
                           static_cast<std::uint8_t>(client >> 8),
                           static_cast<std::uint8_t>(client)};
    s.src.port = 40000;
    s.dst.address.bytes = {10, 255, 0, 1};
    s.dst.port = 21;
    s.seq = seq;
    s.flags = kTcpPsh;  // no ACK: nothing tells a hole lost but the limits
    s.payload = data;
    s.length = length;
    s.meta.seconds = seconds;
    return s;
}

void Report(benchmark::State& state, const StreamEngine& engine, double rssBefore) {
    const StreamStats s = engine.Stats();
    state.counters["peak_rss_MiB"] = PeakRssMiB();
    state.counters["rss_before_MiB"] = rssBefore;
    state.counters["engine_peak_MiB"] = static_cast<double>(s.memoryPeak) / (1024.0 * 1024.0);
    state.counters["budget_MiB"] = static_cast<double>(kStreamMemoryBudget) / (1024.0 * 1024.0);
    state.counters["live"] = static_cast<double>(s.liveConnections);
    state.counters["evicted"] = static_cast<double>(s.evictedConnections);
    state.counters["budget_holes"] = static_cast<double>(s.budgetHoles);
}

// Live connections, each with "USER a" and no line end yet, and 1,000 bytes
// held behind a 10-byte hole.
void BM_LiveConnections(benchmark::State& state) {
    const auto connections = static_cast<std::uint32_t>(state.range(0));
    const std::string partial = "USER anonymous-user-with-a-long-name";
    const std::string held(1000, 'x');
    for (auto _ : state) {
        const double before = PeakRssMiB();
        CountingSink sink;
        StreamEngine engine({21}, sink);
        for (std::uint32_t i = 0; i < connections; ++i) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(partial.data());
            engine.OnSegment(Segment(i, 1, p, static_cast<std::uint32_t>(partial.size()), 1000));
            engine.OnSegment(Segment(i, static_cast<std::uint32_t>(1 + partial.size() + 10),
                                     reinterpret_cast<const std::uint8_t*>(held.data()),
                                     static_cast<std::uint32_t>(held.size()), 1000));
        }
        Report(state, engine, before);
        engine.Finish();
    }
}
BENCHMARK(BM_LiveConnections)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Connections whose bytes come one byte per segment, last first, interleaved
// across the connections, behind a hole that never fills: every byte is a held
// segment of its own, in every connection at once.
void BM_OneByteOutOfOrder(benchmark::State& state) {
    const auto connections = static_cast<std::uint32_t>(state.range(0));
    constexpr std::uint32_t kBytes = 1000;
    const std::uint8_t byte = 'y';
    for (auto _ : state) {
        const double before = PeakRssMiB();
        CountingSink sink;
        StreamEngine engine({21}, sink);
        for (std::uint32_t i = 0; i < connections; ++i) {
            TcpSegment syn = Segment(i, 100, nullptr, 0, 1000);
            syn.flags = kTcpSyn;
            engine.OnSegment(syn);
        }
        // Byte 101 never comes.
        for (std::uint32_t b = kBytes; b > 1; --b) {
            for (std::uint32_t i = 0; i < connections; ++i) {
                engine.OnSegment(Segment(i, 100 + b, &byte, 1, 1000));
            }
        }
        Report(state, engine, before);
        engine.Finish();
    }
}
BENCHMARK(BM_OneByteOutOfOrder)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

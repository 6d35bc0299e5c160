// The hand-over between the reader thread and the workers: the batch queue
// (nothing lost, nothing reordered, a slow consumer slows the producer, no
// allocation once warm), the batches' payload copies, the host-pair sharding,
// and the distributor that puts them together.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "PcapWriter.h"
#include "SegmentExpect.h"
#include "capture/BatchQueue.h"
#include "capture/HostPairShard.h"
#include "capture/PacketBatch.h"
#include "capture/SegmentDistributor.h"

namespace ovahost {
namespace {

IpAddress Address(const std::string& text) {
    const std::vector<std::uint8_t> bytes = ova::test::PcapWriter::ParseAddress(text);
    IpAddress address;
    address.v6 = bytes.size() == 16;
    std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
    return address;
}

TcpSegment Segment(const std::string& src, std::uint16_t srcPort, const std::string& dst,
                   std::uint16_t dstPort, std::uint64_t frame, const std::string& payload) {
    TcpSegment segment;
    segment.src = {Address(src), srcPort};
    segment.dst = {Address(dst), dstPort};
    segment.payload = reinterpret_cast<const std::uint8_t*>(payload.data());
    segment.length = static_cast<std::uint32_t>(payload.size());
    segment.meta.frame = frame;
    return segment;
}

// A batch of numbers, for the queue alone.
struct Numbers {
    std::vector<std::uint64_t> values;
    Numbers() { values.reserve(64); }
    void Clear() { values.clear(); }
};

TEST(BatchQueueTest, EveryBatchArrivesInOrderThroughASmallRing) {
    constexpr std::uint64_t kBatches = 20000;
    BatchQueue<Numbers> queue(2);
    std::thread producer([&] {
        for (std::uint64_t b = 0; b < kBatches; ++b) {
            Numbers& batch = queue.Writable();
            for (std::uint64_t i = 0; i < 1 + b % 64; ++i) batch.values.push_back(b * 100 + i);
            queue.Publish();
        }
        queue.Close();
    });
    std::uint64_t expected = 0;
    bool inOrder = true;
    while (const Numbers* batch = queue.Readable()) {
        inOrder &= batch->values.size() == 1 + expected % 64;
        for (std::size_t i = 0; i < batch->values.size(); ++i) {
            inOrder &= batch->values[i] == expected * 100 + i;
        }
        ++expected;
        queue.Release();
    }
    producer.join();
    EXPECT_EQ(expected, kBatches);
    EXPECT_TRUE(inOrder);
}

TEST(BatchQueueTest, ASlowConsumerMakesTheProducerWaitAndLosesNothing) {
    BatchQueue<Numbers> queue(3);
    std::thread producer([&] {
        for (std::uint64_t b = 0; b < 40; ++b) {
            queue.Writable().values.push_back(b);
            queue.Publish();
        }
        queue.Close();
    });
    std::vector<std::uint64_t> received;
    while (const Numbers* batch = queue.Readable()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        received.push_back(batch->values.at(0));
        queue.Release();
    }
    producer.join();
    ASSERT_EQ(received.size(), 40u);
    for (std::uint64_t b = 0; b < 40; ++b) EXPECT_EQ(received[b], b);
    EXPECT_GT(queue.ProducerWaits(), 0u);
}

TEST(BatchQueueTest, ClosedEmptyQueueEndsTheConsumer) {
    BatchQueue<Numbers> queue(2);
    queue.Close();
    EXPECT_EQ(queue.Readable(), nullptr);
}

TEST(PacketBatchTest, CopiesPayloadsAndRefusesWhatDoesNotFit) {
    PacketBatch batch;
    std::string payload = "RETR a\r\n";
    ASSERT_TRUE(batch.AddSegment(Segment("10.0.0.1", 1, "10.0.0.2", 21, 7, payload)));
    payload[0] = 'X';  // the batch holds its own copy
    std::vector<TcpSegment> held;
    batch.ForEach([&](const BatchItem& item) { held.push_back(item.segment); });
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(held[0].payload), held[0].length),
              "RETR a\r\n");
    EXPECT_EQ(held[0].meta.frame, 7u);

    // Records and payloads share the batch's bytes: two of these never fit.
    const std::string big(PacketBatch::kByteCapacity / 4 * 3, 'b');
    EXPECT_TRUE(batch.AddSegment(Segment("10.0.0.1", 1, "10.0.0.2", 21, 8, big)));
    EXPECT_FALSE(batch.AddSegment(Segment("10.0.0.1", 1, "10.0.0.2", 21, 9, big)));
    EXPECT_EQ(batch.Size(), 2u);
    batch.Clear();
    EXPECT_TRUE(batch.AddSegment(Segment("10.0.0.1", 1, "10.0.0.2", 21, 9, big)));
    for (std::size_t i = 1; i < PacketBatch::kMaxItems; ++i) {
        ASSERT_TRUE(batch.AddMarker(BatchItem::Kind::Tick, PacketMeta{}));
    }
    EXPECT_FALSE(batch.AddMarker(BatchItem::Kind::Tick, PacketMeta{}));
}

// The batch keeps an IPv4 pair in four bytes each and any other pair whole:
// every field of every kind of segment and marker must come back as it went in.
TEST(PacketBatchTest, EveryFieldComesBackAsAdded) {
    struct Row {
        const char* name;
        const char* src;
        const char* dst;
        std::string payload;
    };
    const std::vector<Row> rows = {
        {"IPv4", "10.0.0.1", "192.168.255.254", "USER a\r\n"},
        {"IPv4, empty", "0.0.0.0", "255.255.255.255", ""},
        {"IPv6", "2001:db8::1", "fe80::ffff:1", "PASS b\r\n"},
        {"IPv6 and IPv4", "::1", "127.0.0.1", std::string(7, 'x')},
        {"IPv4 mapped", "::ffff:a00:1", "10.0.0.1", std::string(9, 'y')},
        {"payload of 8", "1.2.3.4", "5.6.7.8", "12345678"},
        {"large payload", "1.2.3.4", "5.6.7.8", std::string(70000, 'z')},
    };
    std::vector<TcpSegment> added;
    std::vector<BatchItem::Kind> kinds;
    PacketBatch batch;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        TcpSegment s =
            Segment(rows[i].src, static_cast<std::uint16_t>(i == 0 ? 0 : 65535 - i), rows[i].dst,
                    static_cast<std::uint16_t>(21 + i), (1ull << 40) + i, rows[i].payload);
        s.seq = 0xFFFFFFF0u + static_cast<std::uint32_t>(i);
        s.ack = static_cast<std::uint32_t>(i * 1000003);
        s.flags = static_cast<std::uint8_t>(0x80 | i);
        s.meta.fileIndex = static_cast<std::uint32_t>(i + 0xFFFF0000u);
        s.meta.seconds = i % 2 == 0 ? -static_cast<std::int64_t>(i) - 1 : (1ll << 40) + i;
        s.meta.microseconds = i % 2 == 0 ? 999999 : -1;
        ASSERT_TRUE(batch.AddSegment(s)) << rows[i].name;
        added.push_back(s);
        kinds.push_back(BatchItem::Kind::Segment);
        PacketMeta meta = s.meta;
        meta.frame += 100;
        const BatchItem::Kind kind = i % 3 == 0   ? BatchItem::Kind::Tick
                                     : i % 3 == 1 ? BatchItem::Kind::Clock
                                                  : BatchItem::Kind::FileEnd;
        ASSERT_TRUE(batch.AddMarker(kind, meta));
        added.push_back(TcpSegment{});
        added.back().meta = meta;
        kinds.push_back(kind);
    }
    // An IPv4 address with bytes after its four (nothing makes one, but it is kept).
    const std::string z = "z";
    TcpSegment odd = Segment("10.0.0.1", 1, "10.0.0.2", 2, 3, z);
    odd.dst.address.bytes[15] = 1;
    ASSERT_TRUE(batch.AddSegment(odd));
    added.push_back(odd);
    kinds.push_back(BatchItem::Kind::Segment);

    std::size_t n = 0;
    batch.ForEach([&](const BatchItem& item) {
        ASSERT_LT(n, added.size());
        const TcpSegment& want = added[n];
        const TcpSegment& got = item.segment;
        EXPECT_EQ(item.kind, kinds[n]) << n;
        ova::test::ExpectSameSegmentHeaders(got, want, std::to_string(n));
        ASSERT_EQ(got.length, want.length) << n;
        if (want.length != 0) {
            EXPECT_NE(got.payload, want.payload) << n;  // the batch's own copy
            EXPECT_EQ(std::memcmp(got.payload, want.payload, want.length), 0) << n;
        }
        ++n;
    });
    EXPECT_EQ(n, added.size());
    EXPECT_EQ(batch.Size(), added.size());
}

// Payloads are copied 16, 8 and fewer bytes at a time, by where they fall in
// the batch: every length, after records that leave each alignment.
TEST(PacketBatchTest, PayloadsOfEveryLengthComeBackWhole) {
    std::vector<std::string> payloads;
    for (std::size_t length = 0; length <= 100; ++length) {
        for (std::size_t shift = 0; shift < 2; ++shift) {
            std::string payload;
            for (std::size_t i = 0; i < length; ++i) {
                payload += static_cast<char>((length * 31 + i * 7 + shift) & 0xFF);
            }
            payloads.push_back(payload);
        }
    }
    PacketBatch batch;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        ASSERT_TRUE(batch.AddSegment(Segment("10.0.0.1", 1, "10.0.0.2", 21, i, payloads[i])));
        // A record of its own (56 bytes) between some of them moves the next
        // payload by 8 against a 16-byte boundary.
        if (i % 3 == 0) {
            ASSERT_TRUE(batch.AddMarker(BatchItem::Kind::Tick, PacketMeta{}));
        }
    }
    std::size_t n = 0;
    batch.ForEach([&](const BatchItem& item) {
        if (item.kind != BatchItem::Kind::Segment) return;
        ASSERT_LT(n, payloads.size());
        const std::string got(reinterpret_cast<const char*>(item.segment.payload),
                              item.segment.length);
        EXPECT_EQ(got, payloads[n]) << "payload " << n;
        EXPECT_EQ(item.segment.meta.frame, n);
        ++n;
    });
    EXPECT_EQ(n, payloads.size());
}

TEST(HostPairShardTest, BothDirectionsAndEveryPortOfAPairMeetOnOneWorker) {
    struct Row {
        const char* name;
        const char* a;
        const char* b;
    };
    const Row rows[] = {
        {"IPv4", "10.0.0.1", "192.168.7.20"},
        {"IPv6", "2001:db8::1", "2001:db8::ff"},
        {"one host to itself", "127.0.0.1", "127.0.0.1"},
        {"addresses that differ in the last bit", "10.0.0.2", "10.0.0.3"},
        {"addresses that differ in the first bit", "10.0.0.1", "138.0.0.1"},
        {"IPv6 and IPv4", "2001:db8::1", "10.0.0.1"},
        {"IPv4 and its mapped IPv6 address", "::ffff:a00:1", "10.0.0.1"},
    };
    for (const Row& row : rows) {
        for (std::size_t workers : {1u, 2u, 3u, 8u, 15u}) {
            const std::size_t ab = HostPairShard(Address(row.a), Address(row.b), workers);
            EXPECT_EQ(ab, HostPairShard(Address(row.b), Address(row.a), workers)) << row.name;
            EXPECT_LT(ab, workers) << row.name;
        }
    }
}

TEST(HostPairShardTest, ManyPairsSpreadEvenlyOverTheWorkers) {
    // 10,000 clients of one server, as on a busy FTP server: the server's
    // address is in every pair, so only the client's may spread them.
    for (std::size_t workers : {2u, 8u, 15u}) {
        std::vector<int> load(workers, 0);
        for (int c = 0; c < 10000; ++c) {
            const std::string client = "10." + std::to_string(c / 65536) + "." +
                                       std::to_string(c / 256 % 256) + "." +
                                       std::to_string(c % 256);
            ++load[HostPairShard(Address(client), Address("192.0.2.1"), workers)];
        }
        const double even = 10000.0 / static_cast<double>(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            EXPECT_NEAR(load[w], even, even * 0.15) << workers << " workers, worker " << w;
        }
    }
}

// Segments of many host pairs through four workers: each worker gets exactly
// the segments of its pairs, in capture order, bytes intact, and every
// worker sees every tick and file end.
TEST(SegmentDistributorTest, EachWorkerGetsItsPairsInCaptureOrder) {
    constexpr std::size_t kWorkers = 4;
    constexpr std::uint64_t kFrames = 30000;
    SegmentDistributor hand(kWorkers, 2);
    const auto payloadOf = [](std::uint64_t frame) {
        return "frame " + std::to_string(frame) + std::string(frame % 1400, 'x');
    };
    const auto clientOf = [](std::uint64_t frame) {
        return "10.1." + std::to_string(frame % 37) + ".9";
    };
    ReaderThread reader(hand, [&](SegmentDistributor& d) {
        for (std::uint64_t frame = 1; frame <= kFrames; ++frame) {
            const std::string payload = payloadOf(frame);
            // Control and data connections of one pair alternate.
            const std::uint16_t serverPort = frame % 2 == 0 ? 21 : 40000;
            if (frame % 3 == 0) {
                d.AddSegment(
                    Segment("192.0.2.1", serverPort, clientOf(frame), 5000, frame, payload));
            } else {
                d.AddSegment(
                    Segment(clientOf(frame), 5000, "192.0.2.1", serverPort, frame, payload));
            }
            if (frame % 1000 == 0) d.AddTick(PacketMeta{0, frame, 0, 0});
        }
        d.AddFileEnd(PacketMeta{0, kFrames, 0, 0});
    });
    std::vector<std::vector<std::uint64_t>> frames(kWorkers);
    std::vector<int> ticks(kWorkers, 0), fileEnds(kWorkers, 0);
    std::vector<std::set<std::string>> clients(kWorkers);
    std::vector<int> badBytes(kWorkers, 0);
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            DrainQueue(hand.Queue(w), [&](const BatchItem& item) {
                if (item.kind == BatchItem::Kind::Tick) ++ticks[w];
                if (item.kind == BatchItem::Kind::FileEnd) ++fileEnds[w];
                if (item.kind != BatchItem::Kind::Segment) return;
                const TcpSegment& s = item.segment;
                frames[w].push_back(s.meta.frame);
                const std::string bytes(reinterpret_cast<const char*>(s.payload), s.length);
                if (bytes != payloadOf(s.meta.frame)) ++badBytes[w];
                const Endpoint& client = s.src.port == 5000 ? s.src : s.dst;
                clients[w].insert(std::to_string(client.address.V4()));
            });
        });
    }
    reader.Join();
    for (std::thread& t : workers) t.join();

    std::set<std::string> seenClients;
    std::size_t total = 0;
    for (std::size_t w = 0; w < kWorkers; ++w) {
        total += frames[w].size();
        EXPECT_TRUE(std::is_sorted(frames[w].begin(), frames[w].end())) << "worker " << w;
        EXPECT_EQ(badBytes[w], 0) << "worker " << w;
        EXPECT_EQ(ticks[w], static_cast<int>(kFrames / 1000)) << "worker " << w;
        EXPECT_EQ(fileEnds[w], 1) << "worker " << w;
        for (const std::string& c : clients[w]) {
            EXPECT_TRUE(seenClients.insert(c).second) << "client on two workers: " << c;
        }
    }
    EXPECT_EQ(total, kFrames);
    EXPECT_EQ(seenClients.size(), 37u);
}

TEST(SegmentDistributorTest, TheSteadyStateAllocatesNothing) {
    SegmentDistributor hand(2, 2);
    const std::string payload(1000, 'p');
    const TcpSegment one = Segment("10.0.0.1", 1, "10.0.0.9", 21, 0, payload);
    // A second client whose pair lands on the other worker, so that both rings turn.
    TcpSegment two = one;
    for (int host = 2; host < 200; ++host) {
        two = Segment("10.0.0." + std::to_string(host), 1, "10.0.0.9", 21, 0, payload);
        if (HostPairShard(two.src.address, two.dst.address, 2) !=
            HostPairShard(one.src.address, one.dst.address, 2)) {
            break;
        }
    }
    ASSERT_NE(HostPairShard(one.src.address, one.dst.address, 2),
              HostPairShard(two.src.address, two.dst.address, 2));
    std::uint64_t allocations = 0;
    ReaderThread reader(hand, [&](SegmentDistributor& d) {
        const auto add = [&](std::uint64_t frame) {
            TcpSegment s = frame % 2 != 0 ? one : two;
            s.meta.frame = frame;
            d.AddSegment(s);
            if (frame % 100 == 0) d.AddTick(s.meta);
        };
        // Warm up: every slot of both rings used once.
        for (std::uint64_t frame = 1; frame <= 4000; ++frame) add(frame);
        const std::uint64_t before = ova_test::AllocationCount();
        for (std::uint64_t frame = 4001; frame <= 40000; ++frame) add(frame);
        allocations = ova_test::AllocationCount() - before;
    });
    std::thread a([&] { DrainQueue(hand.Queue(0), [](const BatchItem&) {}); });
    std::thread b([&] { DrainQueue(hand.Queue(1), [](const BatchItem&) {}); });
    reader.Join();
    a.join();
    b.join();
    // The count is process-wide: the workers' draining allocates nothing either.
    EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace ovahost

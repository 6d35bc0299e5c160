// Retained state does not grow with the length of the capture: a capture ten
// times as long peaks at the same number of live connections and held bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "StreamTestSupport.h"
#include "transfers/TransferTracker.h"

namespace ovahost::test {
namespace {

using ova::test::kAck;
using ova::test::kPsh;
using ova::test::PcapEndpoint;
using ova::test::PcapWriter;

// `sessions` control dialogues one minute apart, each with a passive download.
// Every third one is abandoned without FIN (left to the idle timeout), and
// every fifth leaves an early segment behind a hole that never fills.
PcapWriter LongCapture(int sessions) {
    PcapWriter p;
    p.SetStep(1000);
    for (int i = 0; i < sessions; ++i) {
        p.SetTime(1700000000 + 60 * static_cast<std::int64_t>(i));
        const std::uint16_t clientPort = static_cast<std::uint16_t>(20000 + i);
        const std::uint16_t dataPort = static_cast<std::uint16_t>(40000 + i);
        Conversation control(p, {"10.1.0.1", clientPort}, {"10.1.0.2", 21});
        control.B("220-Welcome\r\n220 ready\r\n");
        control.A("USER u\r\nPASS p\r\n");
        control.B("331 ok\r\n230 ok\r\n");
        control.A("EPSV\r\n");
        control.B("229 Entering Extended Passive Mode (|||" + std::to_string(dataPort) + "|)\r\n");
        Conversation data(p, {"10.1.0.1", static_cast<std::uint16_t>(clientPort + 10000)},
                          {"10.1.0.2", dataPort});
        control.A("RETR f" + std::to_string(i) + "\r\n");
        control.B("150 Opening (2000 bytes)\r\n");
        data.B(std::string(1000, 'x'));
        data.B(std::string(1000, 'y'));
        if (i % 5 == 0) {
            // An early segment behind a hole: held until the connection ends.
            p.Tcp({"10.1.0.2", 21}, {"10.1.0.1", clientPort}, 900 + 5000, 0, kAck | kPsh,
                  "250 early\r\n");
        }
        if (i % 3 == 0) continue;  // abandoned mid-dialogue
        data.Close();
        control.B("226 Transfer complete.\r\n");
        control.A("QUIT\r\n");
        control.B("221 bye\r\n");
        control.Close();
    }
    return p;
}

struct Peak {
    std::size_t connections = 0;
    std::size_t bytes = 0;
    std::size_t dialogues = 0;
    std::uint64_t messages = 0;
    std::uint64_t transfers = 0;
};

class CountingSink : public IMessageConsumer, public ITransferRecordSink {
public:
    explicit CountingSink(TransferTracker*& tracker) : tracker_(tracker) {}
    void OnMessage(const MessageRecord& m) override {
        ++messages;
        ControlFacts facts;
        facts.ReadText(m.bytes, m.fromServer);
        tracker_->OnControlMessage(m, std::move(facts));
    }
    void OnConnectionClosed(const ConnectionInfo& info) override {
        tracker_->OnControlClosed(info.client, info.server);
    }
    void OnTransfer(const TransferRecord&) override { ++transfers; }
    std::uint64_t messages = 0;
    std::uint64_t transfers = 0;

private:
    TransferTracker*& tracker_;
};

Peak RunSessions(int sessions) {
    const PcapWriter pcap = LongCapture(sessions);
    const std::string path = ScratchPath("_" + std::to_string(sessions) + ".pcap");
    pcap.Save(path);
    TransferTracker* trackerRef = nullptr;
    CountingSink sink(trackerRef);
    TransferTracker tracker(sink);
    trackerRef = &tracker;
    StreamEngine engine({21}, sink, &tracker);
    Peak peak;
    ForEachSegment(path, [&](const TcpSegment& s) {
        engine.OnSegment(s);
        const StreamStats st = engine.Stats();
        peak.connections = std::max(peak.connections, st.liveConnections);
        peak.bytes = std::max(peak.bytes, st.heldBytes + st.bufferedBytes);
        peak.dialogues = std::max(peak.dialogues, tracker.LiveDialogues());
    });
    engine.Finish();
    tracker.Finish();
    EXPECT_EQ(engine.Stats().liveConnections, 0u);
    EXPECT_EQ(tracker.LiveDialogues(), 0u);
    EXPECT_EQ(tracker.LiveDataConnections(), 0u);
    peak.messages = sink.messages;
    peak.transfers = sink.transfers;
    return peak;
}

TEST(StreamBounds, TenTimesLongerCaptureRetainsNoMoreState) {
    const Peak once = RunSessions(30);
    const Peak tenTimes = RunSessions(300);
    // The work grew tenfold...
    EXPECT_EQ(tenTimes.transfers, 10 * once.transfers);
    EXPECT_GT(tenTimes.messages, 9 * once.messages);
    // ...the retained state did not: abandoned connections expire after ten
    // minutes of capture time, so at most about ten sessions' worth is live.
    EXPECT_LE(tenTimes.connections, once.connections);
    EXPECT_LE(tenTimes.bytes, once.bytes);
    EXPECT_LE(tenTimes.dialogues, once.dialogues);
    EXPECT_LE(once.connections, 2u * (kIdleTimeoutSeconds / 60 + 2));
}

// "USER a" from 10.0.0.1:clientPort to 10.0.0.2:21 at the given capture time.
TcpSegment UserSegment(std::uint16_t clientPort, std::int64_t seconds) {
    static constexpr std::string_view kText = "USER a\r\n";
    TcpSegment s;
    s.src.address.bytes = {10, 0, 0, 1};
    s.src.port = clientPort;
    s.dst.address.bytes = {10, 0, 0, 2};
    s.dst.port = 21;
    s.seq = 1000;
    s.flags = kTcpAck | kTcpPsh;
    s.payload = reinterpret_cast<const std::uint8_t*>(kText.data());
    s.length = static_cast<std::uint32_t>(kText.size());
    s.meta.seconds = seconds;
    return s;
}

// A pcapng file with a time resolution of one second, or a time offset, can
// give a packet any 64-bit number of seconds: a connection last seen at the
// lowest of them is idle, and the sweep says so without overflowing; one
// packet at the highest is far off and expires nothing.
TEST(StreamBounds, IdleSweepTakesAnyCaptureTime) {
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    RecordingMessageSink sink;
    StreamEngine engine({21}, sink);
    engine.OnSegment(UserSegment(40000, kLowest));
    engine.OnSegment(UserSegment(40001, kLowest + kIdleTimeoutSeconds + kIdleSweepSeconds + 1));
    EXPECT_EQ(engine.Stats().idleConnections, 1u);
    EXPECT_EQ(engine.Stats().liveConnections, 1u);
    engine.OnSegment(UserSegment(40002, std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(engine.Stats().idleConnections, 1u);
    EXPECT_EQ(engine.Stats().liveConnections, 2u);
    EXPECT_EQ(engine.Stats().farOffTimes, 1u);
    engine.Finish();
    EXPECT_EQ(sink.messages.size(), 3u);
}

// With the table full, the connection with the earliest last packet time goes
// (capture times need not rise; ties go to the lowest endpoints); idle ones go
// in the order of their endpoints.
TEST(StreamBounds, FullTableEvictsTheLeastRecentlyActive) {
    class ClosingSink : public IMessageConsumer {
    public:
        void OnMessage(const MessageRecord&) override {}
        void OnConnectionClosed(const ConnectionInfo& info) override {
            closedPorts.push_back(info.client.port);
        }
        std::vector<std::uint16_t> closedPorts;
    } sink;
    StreamEngine engine({21}, sink, nullptr, 3);
    const auto send = [&](std::uint16_t clientPort, std::int64_t seconds) {
        engine.OnSegment(UserSegment(clientPort, seconds));
    };
    send(40000, 100);
    send(40001, 50);  // earlier than the packet before it
    send(40002, 100);
    send(40003, 200);
    EXPECT_EQ(sink.closedPorts, (std::vector<std::uint16_t>{40001}));
    send(40000, 300);  // active again: no longer the oldest
    send(39999, 200);
    EXPECT_EQ(sink.closedPorts, (std::vector<std::uint16_t>{40001, 40002}));
    send(40005, 250);  // 40003 and 39999 were both last seen at 200
    EXPECT_EQ(sink.closedPorts, (std::vector<std::uint16_t>{40001, 40002, 39999}));
    send(40006, 1000);  // 40000, 40003 and 40005 are idle
    EXPECT_EQ(sink.closedPorts,
              (std::vector<std::uint16_t>{40001, 40002, 39999, 40000, 40003, 40005}));
    EXPECT_EQ(engine.Stats().evictedConnections, 3u);
    EXPECT_EQ(engine.Stats().idleConnections, 3u);
    EXPECT_EQ(engine.Stats().liveConnections, 1u);
    engine.Finish();
}

// One budget for every connection: when held bytes fill it, the oldest
// holder's hole is given up (counted), not a newer one's; when connection
// state alone fills it, the least recently active connection goes. What is
// counted never stays above the budget.
TEST(StreamBounds, MemoryBudgetGivesUpTheOldestHeldBytesThenTheOldestConnection) {
    const std::string held(2000, 'h');
    const auto segment = [](std::uint16_t port, std::uint32_t seq, std::string_view text,
                            std::int64_t seconds) {
        TcpSegment s;
        s.src.address.bytes = {10, 0, 0, 1};
        s.src.port = port;
        s.dst.address.bytes = {10, 0, 0, 2};
        s.dst.port = 21;
        s.seq = seq;
        s.flags = kTcpPsh;
        s.payload = reinterpret_cast<const std::uint8_t*>(text.data());
        s.length = static_cast<std::uint32_t>(text.size());
        s.meta.seconds = seconds;
        return s;
    };
    // What one connection with a complete line costs, measured.
    std::size_t perConnection = 0;
    {
        RecordingMessageSink probe;
        StreamEngine engine({21}, probe);
        engine.OnSegment(segment(40000, 1, "NOOP\r\n", 100));
        perConnection = engine.Stats().memoryUsed;
    }
    const std::size_t budget = 2 * perConnection + 3 * held.size() / 2;
    RecordingMessageSink sink;
    StreamEngine engine({21}, sink, nullptr, kMaxConnections, budget);
    const auto send = [&](const TcpSegment& s) {
        engine.OnSegment(s);
        EXPECT_LE(engine.Stats().memoryUsed, budget);
    };
    // Two connections hold bytes behind a 6-byte hole; the second fills the budget.
    send(segment(40000, 1, "USER a\r\n", 100));
    send(segment(40000, 15, held + "\r\nPWD\r\n", 101));
    EXPECT_EQ(engine.Stats().budgetHoles, 0u);
    send(segment(40001, 1, "USER b\r\n", 102));
    send(segment(40001, 15, held + "\r\nPWD\r\n", 103));
    EXPECT_EQ(engine.Stats().budgetHoles, 1u);
    // 40000's hole went: its "PWD" came out, the line tail before it was skipped.
    ASSERT_EQ(sink.messages.size(), 3u);
    EXPECT_EQ(sink.messages[2].text, "PWD\r\n");
    EXPECT_EQ(engine.Stats().resyncBytes, held.size() + 2);
    EXPECT_EQ(engine.Stats().gapBytes, 6u);
    // Connections alone: the least recently active go.
    for (std::uint16_t port = 40002; port < 40010; ++port) {
        send(segment(port, 1, "NOOP\r\n", 200 + port));
    }
    EXPECT_EQ(engine.Stats().budgetHoles, 2u);
    EXPECT_GT(engine.Stats().evictedConnections, 0u);
    EXPECT_LE(engine.Stats().memoryPeak, budget);
    engine.Finish();
}

// At the connection limit a new connection ends the least recently active
// one, of several the one with the lowest endpoints, however the connections'
// times move (one second, back by a second or two, forward): checked against
// a model of every live connection's last packet time over a long run of
// segments from a fixed pseudo-random sequence.
TEST(StreamBounds, EvictionEndsTheOldestThenTheLowestConnection) {
    class ClosedPorts : public IMessageConsumer {
    public:
        void OnMessage(const MessageRecord&) override {}
        void OnConnectionClosed(const ConnectionInfo& info) override {
            closed.push_back(info.client.port);
        }
        std::vector<std::uint16_t> closed;
    };
    constexpr std::size_t kLimit = 24;
    ClosedPorts sink;
    StreamEngine engine({21}, sink, nullptr, kLimit);
    // Client port -> its last packet time, for the live connections.
    std::vector<std::pair<std::uint16_t, std::int64_t>> live;
    std::vector<std::uint16_t> expected;
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t n) {
        state = state * 1103515245U + 12345U;
        return (state >> 8) % n;
    };
    std::int64_t now = 1000;
    const std::string text = "NOOP\r\n";
    std::uint32_t seq[64] = {};
    for (int i = 0; i < 4000; ++i) {
        // Mostly the same second; now and then the clock moves on, and a
        // packet may carry a time a little before the clock's.
        if (next(50) == 0) now += 1 + next(3);
        const std::int64_t seconds = now - (next(8) == 0 ? next(3) : 0);
        const auto port = static_cast<std::uint16_t>(40000 + next(64));
        auto it = std::find_if(live.begin(), live.end(),
                               [port](const auto& l) { return l.first == port; });
        if (it != live.end()) {
            it->second = seconds;
        } else {
            if (live.size() == kLimit) {
                // The oldest time, then the lowest port (the client's endpoint
                // is the lower one of each key here).
                const auto oldest =
                    std::min_element(live.begin(), live.end(), [](const auto& a, const auto& b) {
                        return a.second != b.second ? a.second < b.second : a.first < b.first;
                    });
                expected.push_back(oldest->first);
                seq[oldest->first - 40000] = 0;
                live.erase(oldest);
            }
            live.emplace_back(port, seconds);
        }
        TcpSegment s;
        s.src.address.bytes = {10, 0, 0, 1};
        s.src.port = port;
        s.dst.address.bytes = {10, 0, 0, 2};
        s.dst.port = 21;
        s.seq = 1 + seq[port - 40000];
        seq[port - 40000] += static_cast<std::uint32_t>(text.size());
        s.flags = kTcpPsh;
        s.payload = reinterpret_cast<const std::uint8_t*>(text.data());
        s.length = static_cast<std::uint32_t>(text.size());
        s.meta.seconds = seconds;
        engine.OnSegment(s);
    }
    EXPECT_GT(expected.size(), 1000u);
    EXPECT_EQ(sink.closed, expected);
    EXPECT_EQ(engine.Stats().evictedConnections, expected.size());
}

}  // namespace
}  // namespace ovahost::test

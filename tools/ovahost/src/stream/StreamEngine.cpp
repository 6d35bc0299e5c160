#include "stream/StreamEngine.h"

#include <algorithm>

namespace ovahost {
namespace {

// One direction's reassembly and framing counts, added to `stats`.
void AddCounters(StreamStats& stats, const StreamReassembler& direction,
                 const FtpMessageFramer& framer) {
    const ReassemblyCounters& r = direction.Counters();
    stats.retransmittedBytes += r.retransmittedBytes;
    stats.gaps += r.gaps;
    stats.gapBytes += r.gapBytes;
    stats.cutMessages += framer.Counters().cutMessages;
    stats.skippedBytes += framer.Counters().skippedBytes;
}

}  // namespace

struct StreamEngine::Connection {
    std::uint64_t id = 0;
    Endpoint ends[2];  // ends[0] sent the first segment seen
    StreamReassembler directions[2];
    bool fin[2] = {false, false};
    std::int64_t lastSeen = 0;
    bool control = false;
    FtpMessageFramer framers[2];  // control connections
    std::unique_ptr<IDataConnectionHandler> data;

    int DirectionOf(const Endpoint& src) const { return src == ends[0] ? 0 : 1; }
    int ServerDirection() const {
        if (framers[0].Side() == FtpSide::kServer) return 0;
        if (framers[1].Side() == FtpSide::kServer) return 1;
        return -1;
    }
};

// Hands one direction's ordered bytes to the framer or the data handler.
class StreamEngine::DirectionConsumer final : public IStreamConsumer, public IFramedMessageSink {
public:
    DirectionConsumer(StreamEngine& engine, Connection& c, int direction)
        : engine_(engine), c_(c), d_(direction) {}

    void OnStreamBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                       const SegmentInfo& info) override {
        if (c_.control) {
            c_.framers[d_].Feed(offset, data, length, info, *this);
        } else if (c_.data) {
            c_.data->OnDataBytes(c_.ends[d_], offset, data, length, info.meta);
        }
    }
    void OnStreamGap(std::uint64_t offset, std::uint64_t length) override {
        if (c_.control) {
            c_.framers[d_].OnGap(*this);
        } else if (c_.data) {
            c_.data->OnDataGap(c_.ends[d_], offset, length);
        }
    }
    void OnFramedMessage(const FramedMessage& message) override {
        ++engine_.totals_.controlMessages;
        MessageRecord record;
        record.connection = c_.id;
        record.src = c_.ends[d_];
        record.dst = c_.ends[1 - d_];
        record.fromServer = c_.framers[d_].Side() == FtpSide::kServer;
        record.meta = message.meta;
        record.firstMeta = message.firstMeta;
        record.bytes = message.bytes;
        record.end = message.end;
        record.offset = message.offset;
        record.peerAcked = message.peerAcked;
        engine_.sink_.OnMessage(record);
    }

private:
    StreamEngine& engine_;
    Connection& c_;
    int d_;
};

StreamEngine::StreamEngine(std::vector<std::uint16_t> controlPorts, IMessageConsumer& sink,
                           IDataConnectionObserver* dataObserver, std::size_t maxConnections)
    : controlPorts_(std::move(controlPorts)),
      sink_(sink),
      dataObserver_(dataObserver),
      maxConnections_(maxConnections) {}

StreamEngine::~StreamEngine() = default;

bool StreamEngine::IsControlPort(std::uint16_t port) const {
    return std::find(controlPorts_.begin(), controlPorts_.end(), port) != controlPorts_.end();
}

StreamEngine::Connection* StreamEngine::Create(const Key& key, const TcpSegment& segment) {
    const bool control = IsControlPort(segment.src.port) || IsControlPort(segment.dst.port);
    std::unique_ptr<IDataConnectionHandler> handler;
    if (!control) {
        if (dataObserver_ == nullptr) return nullptr;
        handler = dataObserver_->OnDataConnection(segment);
        if (!handler) return nullptr;
    }
    if (connections_.size() >= maxConnections_) EvictOldest();

    auto c = std::make_unique<Connection>();
    c->ends[0] = segment.src;
    c->ends[1] = segment.dst;
    c->control = control;
    c->lastSeen = segment.meta.seconds;
    c->data = std::move(handler);
    if (control) {
        // The end on the bound port is the server; with both or neither bound,
        // the first reply code decides.
        const bool srcBound = IsControlPort(segment.src.port);
        const bool dstBound = IsControlPort(segment.dst.port);
        if (srcBound != dstBound) {
            c->framers[0].SetSide(srcBound ? FtpSide::kServer : FtpSide::kClient);
            c->framers[1].SetSide(srcBound ? FtpSide::kClient : FtpSide::kServer);
        }
    }
    c->id = ++totals_.connections;
    Connection* raw = c.get();
    connections_.emplace(key, std::move(c));
    byLastSeen_.emplace(raw->lastSeen, key);
    return raw;
}

void StreamEngine::OnSegment(const TcpSegment& segment) {
    now_ = std::max(now_, segment.meta.seconds);
    if (now_ - lastSweep_ >= kIdleSweepSeconds) SweepIdle(now_);

    const bool syn = (segment.flags & kTcpSyn) != 0;
    const Key key =
        segment.src < segment.dst ? Key{segment.src, segment.dst} : Key{segment.dst, segment.src};
    auto it = connections_.find(key);
    if (it != connections_.end() && syn) {
        // A SYN with another initial sequence number: the endpoints are reused
        // by a new connection.
        Connection& old = *it->second;
        if (old.directions[old.DirectionOf(segment.src)].IsOtherSyn(segment.seq)) {
            Drop(it, DropReason::kClosed);
            it = connections_.end();
        }
    }
    Connection* c = nullptr;
    if (it != connections_.end()) {
        c = it->second.get();
    } else {
        // A bare ACK or FIN of a connection we do not follow (or that just
        // closed) starts nothing.
        if (!syn && segment.length == 0) return;
        c = Create(key, segment);
        if (c == nullptr) return;
        it = connections_.find(key);
    }
    Touch(key, *c, segment.meta.seconds);

    const int d = c->DirectionOf(segment.src);
    StreamReassembler& direction = c->directions[d];
    if (syn) direction.OnSyn(segment.seq);
    if (segment.length > 0 && segment.payload != nullptr) {
        // Data on a SYN starts after the SYN's own sequence number.
        const std::uint32_t seq = syn ? segment.seq + 1 : segment.seq;
        SegmentInfo info{segment.meta, std::nullopt};
        if ((segment.flags & kTcpAck) != 0)
            info.peerAcked = c->directions[1 - d].AckPosition(segment.ack);
        DirectionConsumer consumer(*this, *c, d);
        direction.OnData(seq, segment.payload, segment.length, info, consumer);
        AfterFeed(*c);
    }
    if ((segment.flags & kTcpFin) != 0) c->fin[d] = true;
    if ((segment.flags & kTcpRst) != 0 || (c->fin[0] && c->fin[1])) {
        Drop(it, DropReason::kClosed);
    }
}

void StreamEngine::AfterFeed(Connection& c) {
    if (!c.control) return;
    // Without a bound port, the first reply code names the server.
    for (int d = 0; d < 2; ++d) {
        if (c.framers[d].Side() != FtpSide::kUnknown &&
            c.framers[1 - d].Side() == FtpSide::kUnknown) {
            c.framers[1 - d].SetSide(c.framers[d].Side() == FtpSide::kServer ? FtpSide::kClient
                                                                             : FtpSide::kServer);
        }
    }
}

void StreamEngine::Drop(std::map<Key, std::unique_ptr<Connection>>::iterator it,
                        DropReason reason) {
    std::unique_ptr<Connection> c = std::move(it->second);
    byLastSeen_.erase(Recency{c->lastSeen, it->first});
    connections_.erase(it);
    for (int d = 0; d < 2; ++d) {
        DirectionConsumer consumer(*this, *c, d);
        c->directions[d].Flush(consumer);
        AfterFeed(*c);
        if (c->control) c->framers[d].Finish(consumer);
        AddCounters(totals_, c->directions[d], c->framers[d]);
    }
    switch (reason) {
        case DropReason::kClosed:
            ++totals_.closedConnections;
            break;
        case DropReason::kIdle:
            ++totals_.idleConnections;
            break;
        case DropReason::kEvicted:
            ++totals_.evictedConnections;
            break;
        case DropReason::kFinished:
            break;
    }
    if (c->control) {
        int server = c->ServerDirection();
        if (server < 0) server = IsControlPort(c->ends[0].port) ? 0 : 1;
        ConnectionInfo info;
        info.connection = c->id;
        info.client = c->ends[1 - server];
        info.server = c->ends[server];
        info.missingFromClient = c->directions[1 - server].Counters().gapBytes;
        info.missingFromServer = c->directions[server].Counters().gapBytes;
        sink_.OnConnectionClosed(info);
    } else if (c->data) {
        c->data->OnDataClosed();
    }
}

// The connection's last packet time moves, and its place in the index with it.
void StreamEngine::Touch(const Key& key, Connection& c, std::int64_t seconds) {
    if (c.lastSeen == seconds) return;
    auto node = byLastSeen_.extract(Recency{c.lastSeen, key});
    node.value().first = seconds;
    byLastSeen_.insert(std::move(node));
    c.lastSeen = seconds;
}

void StreamEngine::SweepIdle(std::int64_t now) {
    lastSweep_ = now;
    // Subtracting from `now` (never below 0) and not from a packet's time,
    // which a pcapng file can put anywhere in the 64-bit range.
    const std::int64_t idleBefore = now - kIdleTimeoutSeconds;
    std::vector<Key> idle;
    for (auto it = byLastSeen_.begin(); it != byLastSeen_.end() && it->first < idleBefore; ++it) {
        idle.push_back(it->second);
    }
    // Dropped in the order of their endpoints, as a walk over the table would.
    std::sort(idle.begin(), idle.end());
    for (const Key& key : idle) Drop(connections_.find(key), DropReason::kIdle);
}

// The connection with the earliest last packet time; of several, the one with
// the lowest endpoints.
void StreamEngine::EvictOldest() {
    if (byLastSeen_.empty()) return;
    Drop(connections_.find(byLastSeen_.begin()->second), DropReason::kEvicted);
}

void StreamEngine::Finish() {
    while (!connections_.empty()) Drop(connections_.begin(), DropReason::kFinished);
}

StreamStats StreamEngine::Stats() const {
    StreamStats s = totals_;
    s.liveConnections = connections_.size();
    for (const auto& [key, c] : connections_) {
        for (int d = 0; d < 2; ++d) {
            s.heldBytes += c->directions[d].HeldBytes();
            s.bufferedBytes += c->framers[d].BufferedBytes();
            AddCounters(s, c->directions[d], c->framers[d]);
        }
    }
    return s;
}

}  // namespace ovahost

#include "stream/StreamEngine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace ovahost {
namespace {

// Seconds from `from` to `to`, 0 when `to` is not later; any two 64-bit times.
std::uint64_t Elapsed(std::int64_t from, std::int64_t to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
}

// One direction's reassembly and framing counts, added to `stats`.
void AddCounters(StreamStats& stats, const StreamReassembler& direction,
                 const FtpMessageFramer* framer) {
    const ReassemblyCounters& r = direction.Counters();
    stats.retransmittedBytes += r.retransmittedBytes;
    stats.gaps += r.gaps;
    stats.gapBytes += r.gapBytes;
    stats.lateBytes += r.lateBytes;
    stats.beforeStartBytes += r.beforeStartBytes;
    if (framer == nullptr) return;
    const FramerCounters& f = framer->Counters();
    stats.cutMessages += f.cutMessages;
    stats.skippedBytes += f.skippedBytes;
    stats.resyncs += f.resyncs;
    stats.resyncBytes += f.resyncBytes;
}

}  // namespace

// The fields that every segment reads come first, within the object's first
// 88 bytes (the key is also the two ends, so they are not kept again): with
// thousands of live connections each segment's connection is far from the
// cache, and the reassemblers and framers behind are read only in part.
struct StreamEngine::Connection {
    // A control connection's two framers, in an allocation of their own: a
    // data connection has none, and its object stays within the sizes that
    // malloc keeps per thread (up to 1,032 bytes).
    struct Framers {
        FtpMessageFramer of[2];
    };

    explicit Connection(bool isControl)
        : control(isControl),
          framing(isControl ? std::make_unique<Framers>() : nullptr),
          directions{StreamReassembler(isControl ? Delivery::kInOrder : Delivery::kAsTheyCome),
                     StreamReassembler(isControl ? Delivery::kInOrder : Delivery::kAsTheyCome)} {}

    Key key;  // its ends: End(0) sent the first segment seen
    std::int64_t lastSeen = 0;
    std::uint64_t holderStamp[2] = {0, 0};  // its keys in holders_, 0: holds nothing
    std::uint32_t accounted = 0;            // its bytes in the memory budget (kMaxAccounted)
    // A SYN with another sequence number, kept until the other side answers it.
    std::uint32_t pendingSeq = 0;
    // Each framer's Footprint when it was last counted, and which framers were
    // fed since (Reaccount reads only those: the others' objects stay unread).
    std::uint32_t framerBytes[2] = {0, 0};
    std::uint8_t fed = 0;  // bit d: the framer of direction d
    bool pendingSyn = false;
    std::uint8_t pendingDirection = 0;
    bool fin[2] = {false, false};
    bool control = false;
    bool sidesKnown = false;      // both framers know their side (AfterFeed has nothing to do)
    bool firstIsKeyFirst = true;  // key.first sent the first segment seen
    std::uint64_t id = 0;
    ConnectionCookie cookie;  // beside the id: both are read with each message
    // Its bucket in byLastSeen_ and its place there: Drop and Touch take it
    // out without a search.
    Buckets::iterator bucket;
    std::uint32_t bucketIndex = 0;
    std::unique_ptr<Framers> framing;  // control connections
    std::unique_ptr<IDataConnectionHandler> data;
    StreamReassembler directions[2];

    // A control connection's framer of direction `d`.
    FtpMessageFramer& Framer(int d) { return framing->of[d]; }
    const FtpMessageFramer& Framer(int d) const { return framing->of[d]; }
    const FtpMessageFramer* FramerOrNull(int d) const {
        return framing ? &framing->of[d] : nullptr;
    }

    // The end of direction d, the one that sends it (direction 0: the first segment's).
    const Endpoint& End(int d) const {
        return (d == 0) == firstIsKeyFirst ? key.first : key.second;
    }
    int DirectionOf(const Endpoint& src) const { return src == End(0) ? 0 : 1; }
    int ServerDirection() const {
        if (Framer(0).Side() == FtpSide::kServer) return 0;
        if (Framer(1).Side() == FtpSide::kServer) return 1;
        return -1;
    }
};

// A connection's accounted bytes stay far below 2^32, so 32 bits hold them: a
// direction holds at most kMaxHeldBytesPerDirection bytes in at most
// kMaxHeldSegmentsPerDirection segments (each a map node and a vector), its
// framer's buffer at most twice kMaxControlMessage, its ranges kMaxSeenRanges.
static_assert(2 * (kMaxHeldBytesPerDirection + kMaxHeldSegmentsPerDirection * 256 +
                   4 * kMaxControlMessage + 4 * kMaxSeenRanges * 16 + 4096) <
              std::size_t{1} << 31);

// Hands one direction's bytes to the framer or the data handler.
class StreamEngine::DirectionConsumer final : public IStreamConsumer, public IFramedMessageSink {
public:
    DirectionConsumer(StreamEngine& engine, Connection& c, int direction)
        : engine_(engine), c_(c), d_(direction) {}

    void OnStreamBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                       const SegmentInfo& info) override {
        if (c_.control) {
            c_.fed |= static_cast<std::uint8_t>(1U << d_);
            c_.Framer(d_).Feed(offset, data, length, info, *this);
        } else if (c_.data) {
            c_.data->OnDataBytes(c_.End(d_), offset, data, length, info.meta);
        }
    }
    void OnStreamGap(std::uint64_t offset, std::uint64_t length) override {
        if (c_.control) {
            c_.fed |= static_cast<std::uint8_t>(1U << d_);
            c_.Framer(d_).OnGap(*this);
        } else if (c_.data) {
            c_.data->OnDataGap(c_.End(d_), offset, length);
        }
    }
    void OnFramedMessage(const FramedMessage& message) override {
        ++engine_.totals_.controlMessages;
        MessageRecord& record = engine_.record_;
        record.connection = c_.id;
        record.src = c_.End(d_);
        record.dst = c_.End(1 - d_);
        record.fromServer = c_.Framer(d_).Side() == FtpSide::kServer;
        record.meta = message.meta;
        record.firstMeta = message.firstMeta;
        record.bytes = message.bytes;
        record.end = message.end;
        record.offset = message.offset;
        record.peerAcked = message.peerAcked;
        record.cookie = &c_.cookie;
        engine_.sink_.OnMessage(record);
    }
    void OnResync(std::uint64_t offset, std::uint64_t length, const PacketMeta& meta) override {
        ResyncRecord resync;
        resync.connection = c_.id;
        resync.src = c_.End(d_);
        resync.dst = c_.End(1 - d_);
        resync.meta = meta;
        resync.offset = offset;
        resync.length = length;
        std::vector<std::pair<PacketMeta, std::uint64_t>>& named = engine_.totals_.firstResyncs;
        if (named.size() < kNamedResyncs) named.emplace_back(meta, length);
        engine_.sink_.OnResync(resync);
    }

private:
    StreamEngine& engine_;
    Connection& c_;
    int d_;
};

StreamEngine::StreamEngine(std::vector<std::uint16_t> controlPorts, IMessageConsumer& sink,
                           IDataConnectionObserver* dataObserver, std::size_t maxConnections,
                           std::size_t memoryBudget)
    : controlPorts_(std::move(controlPorts)),
      sink_(sink),
      dataObserver_(dataObserver),
      maxConnections_(maxConnections),
      memoryBudget_(memoryBudget) {}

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

    auto c = std::make_unique<Connection>(control);
    c->key = key;
    c->firstIsKeyFirst = segment.src == key.first;
    c->lastSeen = clock_.Stamp(segment.meta.seconds);
    c->data = std::move(handler);
    if (control) {
        // The end on the bound port is the server; with both or neither bound,
        // the first reply code decides.
        const bool srcBound = IsControlPort(segment.src.port);
        const bool dstBound = IsControlPort(segment.dst.port);
        if (srcBound != dstBound) {
            c->Framer(0).SetSide(srcBound ? FtpSide::kServer : FtpSide::kClient);
            c->Framer(1).SetSide(srcBound ? FtpSide::kClient : FtpSide::kServer);
        }
    }
    c->id = ++totals_.connections;
    Connection& raw = connections_.Insert(std::move(c));
    EnterBucket(raw);
    return &raw;
}

// A SYN on the endpoints of a running connection starts a new one only when
// the old one is over (FIN or RST seen, or idle) or once the other side
// answers the SYN with a SYN-ACK. Until then the running connection goes on:
// a stray or forged SYN takes nothing from it.
StreamEngine::SynVerdict StreamEngine::ClassifySyn(Connection& c, const TcpSegment& segment,
                                                   int direction) {
    const StreamReassembler& own = c.directions[direction];
    const bool sameIsn = own.SawSyn() && segment.seq == own.Isn();
    if ((segment.flags & kTcpAck) != 0) {
        if (c.pendingSyn && c.pendingDirection != direction && segment.ack == c.pendingSeq + 1) {
            return SynVerdict::kNewConnection;  // answered: see ReopenForWaitingSyn
        }
        // The answer to the connection's own SYN (again, when retransmitted);
        // else a SYN-ACK that answers nothing seen.
        if (sameIsn || !own.Started()) return SynVerdict::kSameConnection;
        return SynVerdict::kIgnore;
    }
    // A retransmitted SYN comes before any data; the same one after data is a
    // new connection that reuses the number (or a copy), and waits for its answer.
    const bool progressed = c.directions[0].DeliveredBytes() + c.directions[1].DeliveredBytes() +
                                c.directions[0].HeldBytes() + c.directions[1].HeldBytes() !=
                            0;
    if (sameIsn && !progressed) return SynVerdict::kSameConnection;
    if (c.fin[0] || c.fin[1] ||
        Elapsed(c.lastSeen, clock_.Now()) >= static_cast<std::uint64_t>(kIdleTimeoutSeconds)) {
        return SynVerdict::kNewConnection;
    }
    c.pendingSyn = true;
    c.pendingDirection = static_cast<std::uint8_t>(direction);
    c.pendingSeq = segment.seq;
    ++totals_.ignoredSyns;
    return SynVerdict::kIgnore;
}

// The end that sent a waiting SYN goes on at its sequence number + 1 with an
// ACK (the handshake's last packet, or its first data): the SYN-ACK came and
// the capture lacks it. E.g. SYN seq=90000, then ACK seq=90001 ack=70001:
// a new connection whose other end started at 70000. Not when that number
// also fits where the running connection's stream stands.
bool StreamEngine::CompletesWaitingSyn(const Connection& c, const TcpSegment& segment,
                                       int direction) const {
    if (!c.pendingSyn || direction != c.pendingDirection || (segment.flags & kTcpAck) == 0 ||
        segment.seq != c.pendingSeq + 1) {
        return false;
    }
    const StreamReassembler& own = c.directions[direction];
    const std::optional<std::int64_t> at = own.Position(segment.seq);
    if (!at) return true;
    const auto end = static_cast<std::int64_t>(own.DeliveredBytes());
    return *at - end > kReuseConfirmDistance || end - *at > kReuseConfirmDistance;
}

// The running connection `c` gives way to the one its waiting SYN opened,
// once that SYN proved real: the new connection starts at that SYN, from the
// end that sent it.
StreamEngine::Connection* StreamEngine::ReopenForWaitingSyn(Connection* c, const Key& key,
                                                            const PacketMeta& meta) {
    --totals_.ignoredSyns;  // it was a new connection after all
    TcpSegment opening;
    opening.src = c->End(c->pendingDirection);
    opening.dst = c->End(1 - c->pendingDirection);
    opening.seq = c->pendingSeq;
    opening.flags = kTcpSyn;
    opening.meta = meta;
    Drop(c, DropReason::kReused);
    Connection* opened = Create(key, opening);
    if (opened != nullptr) opened->directions[0].OnSyn(opening.seq);
    return opened;
}

std::int64_t StreamEngine::AdvanceClock(std::int64_t seconds) {
    const std::int64_t now = clock_.Advance(seconds);
    if (now < lastSweep_ || Elapsed(lastSweep_, now) >= kIdleSweepSeconds) SweepIdle(now);
    return now;
}

void StreamEngine::OnClock(std::int64_t seconds) { AdvanceClock(seconds); }

void StreamEngine::OnSegment(const TcpSegment& segment) {
    const std::int64_t now = AdvanceClock(segment.meta.seconds);
    const std::int64_t stamp = clock_.Stamp(segment.meta.seconds);

    const bool syn = (segment.flags & kTcpSyn) != 0;
    // Most segments belong to the connection of the one before: its ends are
    // compared before any key is made.
    Connection* c = last_;
    const bool sameAsLast =
        c != nullptr && ((segment.src == c->key.first && segment.dst == c->key.second) ||
                         (segment.src == c->key.second && segment.dst == c->key.first));
    Key key;
    if (sameAsLast) {
        key = c->key;
    } else {
        key = segment.src < segment.dst ? Key{segment.src, segment.dst}
                                        : Key{segment.dst, segment.src};
        c = connections_.Find(key);
    }
    if (c != nullptr && c->pendingSyn && !syn &&
        CompletesWaitingSyn(*c, segment, c->DirectionOf(segment.src))) {
        // The client's ACK names the server's ISN + 1.
        const std::uint32_t peerIsn = segment.ack - 1;
        c = ReopenForWaitingSyn(c, key, segment.meta);
        if (c == nullptr) return;
        c->directions[1].OnSyn(peerIsn);
    }
    if (c != nullptr && syn) {
        switch (ClassifySyn(*c, segment, c->DirectionOf(segment.src))) {
            case SynVerdict::kSameConnection:
                break;
            case SynVerdict::kIgnore:
                Touch(*c, stamp);
                return;
            case SynVerdict::kNewConnection:
                if ((segment.flags & kTcpAck) != 0) {
                    // The SYN-ACK answers the waiting SYN.
                    c = ReopenForWaitingSyn(c, key, segment.meta);
                } else {
                    Drop(c, DropReason::kReused);
                    c = Create(key, segment);
                }
                if (c == nullptr) return;
                break;
        }
    }
    if (c == nullptr) {
        // A bare ACK or FIN of a connection we do not follow (or that just
        // closed) starts nothing.
        if (!syn && segment.length == 0) return;
        c = Create(key, segment);
        if (c == nullptr) return;
    }
    Touch(*c, stamp);

    const int d = c->DirectionOf(segment.src);
    StreamReassembler& direction = c->directions[d];
    if (syn) direction.OnSyn(segment.seq);
    const bool reset = (segment.flags & kTcpRst) != 0;
    // The acknowledgement first: what the peer had received comes before
    // what this segment carries.
    SegmentInfo info{segment.meta, std::nullopt, stamp};
    if ((segment.flags & kTcpAck) != 0 && !reset) {
        DirectionConsumer peer(*this, *c, 1 - d);
        std::uint64_t acked = 0;
        if (c->directions[1 - d].OnAck(segment.ack, peer, acked)) info.peerAcked = acked;
    }
    // Data on a SYN starts after the SYN's own sequence number.
    const std::uint32_t seq = syn ? segment.seq + 1 : segment.seq;
    DirectionConsumer consumer(*this, *c, d);
    if (segment.length > 0 && segment.payload != nullptr) {
        direction.OnData(seq, segment.payload, segment.length, info, consumer);
    }
    if ((segment.flags & kTcpFin) != 0) {
        direction.OnFin(seq + segment.length);
        c->fin[d] = true;
    }
    // Holes and their holders: only a connection that holds bytes, or did, has work here.
    if ((c->holderStamp[0] | c->holderStamp[1]) != 0 ||
        c->directions[0].HeldSegments() + c->directions[1].HeldSegments() != 0) {
        GiveUpWaitedHoles(*c, now);
        UpdateHolder(*c, 0);
        UpdateHolder(*c, 1);
    }
    AfterFeed(*c);
    if (reset || (c->fin[0] && c->fin[1])) {
        Drop(c, DropReason::kClosed);
    } else {
        Reaccount(*c);
        last_ = c;
    }
    const std::size_t used = memoryUsed_ + TableBytes();
    if (used > memoryBudget_) {
        EnforceBudget();
    } else if (used > memoryPeak_) {
        memoryPeak_ = used;
    }
}

void StreamEngine::GiveUpWaitedHoles(Connection& c, std::int64_t now) {
    for (int d = 0; d < 2; ++d) {
        StreamReassembler& direction = c.directions[d];
        while (direction.HeldSegments() != 0 && Elapsed(direction.HeldSince(), now) >=
                                                    static_cast<std::uint64_t>(kHoleWaitSeconds)) {
            DirectionConsumer consumer(*this, c, d);
            direction.SkipFirstHole(consumer);
            ++totals_.waitedHoles;
        }
    }
}

void StreamEngine::AfterFeed(Connection& c) {
    if (!c.control || c.sidesKnown) return;
    // Without a bound port, the first reply code names the server.
    for (int d = 0; d < 2; ++d) {
        if (c.Framer(d).Side() != FtpSide::kUnknown &&
            c.Framer(1 - d).Side() == FtpSide::kUnknown) {
            c.Framer(1 - d).SetSide(c.Framer(d).Side() == FtpSide::kServer ? FtpSide::kClient
                                                                           : FtpSide::kServer);
        }
    }
    // A side once known stays: nothing sets a framer's side back.
    c.sidesKnown =
        c.Framer(0).Side() != FtpSide::kUnknown && c.Framer(1).Side() != FtpSide::kUnknown;
}

// A direction that holds bytes has a key in holders_ from when it began to.
void StreamEngine::UpdateHolder(Connection& c, int direction) {
    const bool holding = c.directions[direction].HeldSegments() != 0;
    std::uint64_t& stamp = c.holderStamp[direction];
    if (holding && stamp == 0) {
        holderStamp_ = std::max(holderStamp_ + 1, holderStampFloor_);
        stamp = holderStamp_;
        holders_.emplace(stamp, std::make_pair(&c, direction));
    } else if (!holding && stamp != 0) {
        holders_.erase(stamp);
        stamp = 0;
    }
}

inline void StreamEngine::Reaccount(Connection& c) {
    // The object and its place in its recency bucket (its slot in the
    // connection table counts with the table: TableBytes).
    static constexpr std::size_t kConnectionBytes =
        HeapBytes(sizeof(Connection)) + 2 * sizeof(Connection*);
    // A control connection's framers, beside it.
    static constexpr std::size_t kFramersBytes = HeapBytes(sizeof(Connection::Framers));
    std::size_t bytes = kConnectionBytes + (c.control ? kFramersBytes : 0);
    // A direction that holds bytes has a node in holders_ too.
    static constexpr std::size_t kHolderBytes =
        HeapBytes(32 + sizeof(std::uint64_t) + sizeof(std::pair<Connection*, int>));
    for (int d = 0; d < 2; ++d) {
        // A framer's buffer changes only while it is fed.
        if ((c.fed & (1U << d)) != 0) {
            c.framerBytes[d] = static_cast<std::uint32_t>(c.Framer(d).Footprint());
        }
        bytes += c.directions[d].Footprint() + c.framerBytes[d];
        if (c.holderStamp[d] != 0) bytes += kHolderBytes;
    }
    c.fed = 0;
    memoryUsed_ = memoryUsed_ - c.accounted + bytes;
    c.accounted = static_cast<std::uint32_t>(bytes);
}

// Over the budget: the oldest held bytes are given up first (a counted hole
// each), then the least recently active connections are dropped.
void StreamEngine::EnforceBudget() {
    // The connection table's buckets count too.
    const auto used = [this] { return memoryUsed_ + TableBytes(); };
    while (used() > memoryBudget_) {
        if (!holders_.empty()) {
            auto [c, d] = holders_.begin()->second;
            holders_.erase(holders_.begin());
            c->holderStamp[d] = 0;
            DirectionConsumer consumer(*this, *c, d);
            c->directions[d].SkipFirstHole(consumer);
            ++totals_.budgetHoles;
            UpdateHolder(*c, d);
            Reaccount(*c);
            continue;
        }
        if (connections_.empty()) break;
        EvictOldest();
    }
    memoryPeak_ = std::max(memoryPeak_, used());
}

void StreamEngine::Drop(Connection* raw, DropReason reason) {
    if (last_ == raw) last_ = nullptr;
    std::unique_ptr<Connection> c = connections_.Remove(raw->key);
    LeaveBucket(*c);
    for (int d = 0; d < 2; ++d) {
        if (c->holderStamp[d] != 0) holders_.erase(c->holderStamp[d]);
        c->holderStamp[d] = 0;
    }
    memoryUsed_ -= c->accounted;
    for (int d = 0; d < 2; ++d) {
        DirectionConsumer consumer(*this, *c, d);
        c->directions[d].Flush(consumer);
        AfterFeed(*c);
        if (c->control) c->Framer(d).Finish(consumer);
        AddCounters(totals_, c->directions[d], c->FramerOrNull(d));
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
        case DropReason::kReused:
            ++totals_.reusedConnections;
            break;
        case DropReason::kFinished:
            break;
    }
    if (c->control) {
        int server = c->ServerDirection();
        if (server < 0) server = IsControlPort(c->End(0).port) ? 0 : 1;
        ConnectionInfo info;
        info.connection = c->id;
        info.client = c->End(1 - server);
        info.server = c->End(server);
        info.missingFromClient = c->directions[1 - server].Counters().gapBytes;
        info.missingFromServer = c->directions[server].Counters().gapBytes;
        sink_.OnConnectionClosed(info);
    } else if (c->data) {
        c->data->OnDataClosed();
    }
}

// The connection's last packet time moves, and its place in the index with it.
void StreamEngine::Touch(Connection& c, std::int64_t seconds) {
    if (c.lastSeen == seconds) return;
    LeaveBucket(c);
    c.lastSeen = seconds;
    EnterBucket(c);
}

void StreamEngine::EnterBucket(Connection& c) {
    Buckets::iterator it = latestBucket_;
    if (it == byLastSeen_.end() || it->first != c.lastSeen) {
        const Buckets::iterator latest = latestBucket_;
        const bool latestEmpty = latest != byLastSeen_.end() && latest->second.members.empty();
        it = byLastSeen_.lower_bound(c.lastSeen);
        if (it != byLastSeen_.end() && it->first == c.lastSeen) {
            if (latestEmpty) byLastSeen_.erase(latest);
        } else if (latestEmpty) {
            // The empty bucket is this second's now, its node and storage kept:
            // with one connection at a time, or a clock that moves on, no
            // bucket is made and freed for each.
            auto node = byLastSeen_.extract(latest);
            node.key() = c.lastSeen;
            it = byLastSeen_.insert(std::move(node)).position;
        } else {
            it = byLastSeen_.try_emplace(it, c.lastSeen);
            if (it->second.members.capacity() == 0) it->second.members.swap(spareMembers_);
        }
        latestBucket_ = it;
    }
    RecencyBucket& bucket = it->second;
    bucket.evictionOrder.clear();
    c.bucket = it;
    c.bucketIndex = static_cast<std::uint32_t>(bucket.members.size());
    bucket.members.push_back(&c);
}

void StreamEngine::LeaveBucket(Connection& c) {
    const Buckets::iterator it = c.bucket;
    std::vector<Connection*>& members = it->second.members;
    // The last member takes its place.
    Connection* moved = members.back();
    members[c.bucketIndex] = moved;
    moved->bucketIndex = c.bucketIndex;
    members.pop_back();
    // An emptied bucket goes, but the latest: it stays for the next
    // connection to enter (the only empty one).
    if (members.empty() && it != latestBucket_) {
        if (members.capacity() > spareMembers_.capacity()) members.swap(spareMembers_);
        byLastSeen_.erase(it);
    }
}

void StreamEngine::SweepIdle(std::int64_t now) {
    lastSweep_ = now;
    // Holes that waited too long, oldest holder first.
    std::vector<std::pair<std::uint64_t, Connection*>> waited;
    for (const auto& [stamp, holder] : holders_) {
        const std::int64_t since = holder.first->directions[holder.second].HeldSince();
        if (Elapsed(since, now) >= static_cast<std::uint64_t>(kHoleWaitSeconds)) {
            waited.emplace_back(stamp, holder.first);
        }
    }
    for (const auto& [stamp, c] : waited) {
        Announce(Order::kWaitedHoles, nullptr, stamp);
        GiveUpWaitedHoles(*c, now);
        UpdateHolder(*c, 0);
        UpdateHolder(*c, 1);
        Reaccount(*c);
    }
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t idleBefore =
        now < kLowest + kIdleTimeoutSeconds ? kLowest : now - kIdleTimeoutSeconds;
    std::vector<Key> idle;
    for (auto it = byLastSeen_.begin(); it != byLastSeen_.end() && it->first < idleBefore; ++it) {
        for (const Connection* c : it->second.members) idle.push_back(c->key);
    }
    // Dropped in the order of their endpoints, as a walk over an ordered table would.
    std::sort(idle.begin(), idle.end());
    for (const Key& key : idle) {
        Announce(Order::kByKey, &key);
        Drop(connections_.Find(key), DropReason::kIdle);
    }
    Announce(Order::kSegment, nullptr);
}

// The connection with the earliest last packet time; of several, the one with
// the lowest endpoints.
void StreamEngine::EvictOldest() {
    Buckets::iterator oldest = byLastSeen_.begin();
    // The latest bucket may be empty (LeaveBucket keeps it): no other is.
    if (oldest != byLastSeen_.end() && oldest->second.members.empty()) ++oldest;
    if (oldest == byLastSeen_.end()) return;
    RecencyBucket& bucket = oldest->second;
    // Ordered once for a run of evictions from the bucket: since then members
    // only left it (an insertion empties the order), so the last key that
    // still names a member of the bucket is its lowest member's.
    std::vector<Key>& order = bucket.evictionOrder;
    // (A second pass orders the members anew; the first finds one whenever
    // the order holds every member's key, as it does.)
    for (int pass = 0; pass < 2; ++pass) {
        if (order.empty()) {
            order.reserve(bucket.members.size());
            for (const Connection* c : bucket.members) order.push_back(c->key);
            std::sort(order.begin(), order.end(), std::greater<>());
        }
        while (!order.empty()) {
            const Key key = order.back();
            order.pop_back();
            Connection* c = connections_.Find(key);
            if (c != nullptr && c->bucket == oldest) {
                Drop(c, DropReason::kEvicted);
                return;
            }
        }
    }
}

void StreamEngine::Finish() {
    // In the order of their endpoints.
    std::vector<Key> keys;
    keys.reserve(connections_.size());
    connections_.ForEach([&](const Connection& c) { keys.push_back(c.key); });
    std::sort(keys.begin(), keys.end());
    for (const Key& key : keys) {
        Announce(Order::kByKey, &key);
        Drop(connections_.Find(key), DropReason::kFinished);
    }
}

StreamStats StreamEngine::Stats() const {
    StreamStats s = totals_;
    s.liveConnections = connections_.size();
    s.memoryUsed = memoryUsed_ + TableBytes();
    s.memoryPeak = memoryPeak_;
    s.farOffTimes = clock_.FarOffTimes();
    connections_.ForEach([&s](const Connection& c) {
        for (int d = 0; d < 2; ++d) {
            s.heldBytes += c.directions[d].HeldBytes();
            const FtpMessageFramer* framer = c.FramerOrNull(d);
            if (framer != nullptr) s.bufferedBytes += framer->BufferedBytes();
            AddCounters(s, c.directions[d], framer);
        }
    });
    return s;
}

}  // namespace ovahost

// Follows TCP connections through a capture: control connections (a control
// port at either end) are reassembled in order and cut into FTP messages; any
// other connection is offered to a data-connection observer, which may follow
// it, and gets each new byte range at its offset as it comes.
//
// State is bounded by named limits: a connection is dropped when it closes
// (FIN in both directions, or RST), after kIdleTimeoutSeconds of capture time
// without packets, or as the least recently active one when kMaxConnections
// are live. All connections together stay within one memory budget
// (kStreamMemoryBudget: held bytes, framing buffers and per-connection state);
// when it is full the oldest held bytes are given up as a counted hole, and
// failing that the least recently active connection is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "EndpointPairTable.h"
#include "TcpSegment.h"
#include "driver/MessageRecord.h"
#include "stream/CaptureClock.h"
#include "stream/FtpMessageFramer.h"
#include "stream/StreamReassembler.h"

namespace ovahost {

inline constexpr std::int64_t kIdleTimeoutSeconds = 10 * 60;
inline constexpr std::size_t kMaxConnections = 1000000;
// How often, in capture time, idle connections and old holes are looked for.
inline constexpr std::int64_t kIdleSweepSeconds = 10;
// A hole with bytes waiting behind it is given up after this long: TCP would
// have retransmitted it by then (its retransmission timer backs off to 60 s).
inline constexpr std::int64_t kHoleWaitSeconds = 60;
// Line tails skipped after a hole whose place (packet, length) the summary names.
inline constexpr std::size_t kNamedResyncs = 5;
// The memory of every connection together (held bytes, framing buffers, the
// connection state and its table), like Suricata's stream memcap: room for
// 200,000 live control connections with bytes held behind a hole in each.
inline constexpr std::size_t kStreamMemoryBudget = std::size_t{512} * 1024 * 1024;
// A segment that confirms a waiting SYN's handshake must lie at least this far
// from where the running connection's stream stands (else it may be the old
// stream's own next segment, and the SYN stays a stray one).
inline constexpr std::int64_t kReuseConfirmDistance = std::int64_t{1} << 20;

// Follows one data connection that an observer chose. Offsets count from the
// direction's first byte (ISN+1, or the first byte seen when the connection was
// picked up without its SYN).
class IDataConnectionHandler {
public:
    virtual ~IDataConnectionHandler() = default;
    // Each byte range not handed on before, at its offset, in capture order.
    virtual void OnDataBytes(const Endpoint& src, std::uint64_t offset, const std::uint8_t* data,
                             std::size_t length, const PacketMeta& meta) = 0;
    // `length` bytes at `offset` are known lost (acknowledged past, or the
    // connection ended without them).
    virtual void OnDataGap(const Endpoint& src, std::uint64_t offset, std::uint64_t length) = 0;
    virtual void OnDataClosed() = 0;
};

class IDataConnectionObserver {
public:
    virtual ~IDataConnectionObserver() = default;
    // A connection on no control port shows its first segment (a SYN, or data
    // when its start was not captured). A handler follows it; null ignores it
    // (it is offered again with its next segment).
    virtual std::unique_ptr<IDataConnectionHandler> OnDataConnection(const TcpSegment& first) = 0;
};

struct StreamStats {
    std::size_t liveConnections = 0;
    std::size_t heldBytes = 0;      // out-of-order bytes held now
    std::size_t bufferedBytes = 0;  // control-message bytes gathered now
    std::size_t memoryUsed = 0;     // against kStreamMemoryBudget, now
    std::size_t memoryPeak = 0;
    std::uint64_t connections = 0;
    std::uint64_t closedConnections = 0;
    std::uint64_t idleConnections = 0;     // dropped after kIdleTimeoutSeconds
    std::uint64_t evictedConnections = 0;  // dropped at kMaxConnections or a full budget
    std::uint64_t reusedConnections = 0;   // ended by a new connection on their endpoints
    std::uint64_t controlMessages = 0;
    std::uint64_t retransmittedBytes = 0;  // seen before
    std::uint64_t gaps = 0;
    std::uint64_t gapBytes = 0;          // missing from the capture
    std::uint64_t lateBytes = 0;         // came after their hole was given up
    std::uint64_t beforeStartBytes = 0;  // before the first byte of a stream picked up mid-way
    std::uint64_t budgetHoles = 0;       // holes given up for the memory budget
    std::uint64_t waitedHoles = 0;       // holes given up after kHoleWaitSeconds
    std::uint64_t cutMessages = 0;
    std::uint64_t skippedBytes = 0;
    std::uint64_t resyncs = 0;  // line tails skipped after a hole
    std::uint64_t resyncBytes = 0;
    // The first kNamedResyncs of them: the packet of each one's first byte, its length.
    std::vector<std::pair<PacketMeta, std::uint64_t>> firstResyncs;
    std::uint64_t ignoredSyns = 0;  // SYNs on a running connection that nothing answered
    std::uint64_t farOffTimes = 0;  // packet times that did not move the clock
};

class StreamEngine {
public:
    // At most `maxConnections` are live within `memoryBudget`; tests lower them.
    StreamEngine(std::vector<std::uint16_t> controlPorts, IMessageConsumer& sink,
                 IDataConnectionObserver* dataObserver = nullptr,
                 std::size_t maxConnections = kMaxConnections,
                 std::size_t memoryBudget = kStreamMemoryBudget);
    ~StreamEngine();
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    void OnSegment(const TcpSegment& segment);
    // End of the input: every connection is flushed and dropped.
    void Finish();

    // A packet time that a segment for another engine carried (a threaded
    // host gives each worker's engine the clock of the whole capture): the
    // clock moves, and an idle sweep runs when one is due, as OnSegment does
    // before it looks at the segment.
    void OnClock(std::int64_t seconds);

    // Where the records that an idle sweep or Finish produces stand in the
    // order of the whole run: before each hole that the sweep gives up, in
    // the order its direction began to hold bytes (kWaitedHoles, with that
    // direction's holder stamp), before each connection that it drops in the
    // order of their endpoints (kByKey, with the key), after the sweep
    // (kSegment).
    enum class Order { kWaitedHoles, kByKey, kSegment };
    using OrderHook =
        std::function<void(Order, const std::pair<Endpoint, Endpoint>*, std::uint64_t holder)>;
    void SetOrderHook(OrderHook hook) { orderHook_ = std::move(hook); }
    // The least holder stamp that the next direction to hold bytes gets: a
    // threaded host sets it from the packet's place in the whole capture, so
    // that the holder stamps of all its engines order as one engine's would.
    void SetHolderStampFloor(std::uint64_t floor) { holderStampFloor_ = floor; }

    StreamStats Stats() const;

private:
    struct Connection;
    class DirectionConsumer;
    enum class DropReason { kClosed, kIdle, kEvicted, kReused, kFinished };
    enum class SynVerdict { kSameConnection, kIgnore, kNewConnection };
    using Key = std::pair<Endpoint, Endpoint>;
    // The live connections whose last packet time is one second, in no order.
    struct RecencyBucket {
        std::vector<Connection*> members;
        // The members' keys, highest first, once an eviction ordered them; an
        // insertion empties it, so it holds at least every member's key.
        std::vector<Key> evictionOrder;
    };
    using Buckets = std::map<std::int64_t, RecencyBucket>;

    bool IsControlPort(std::uint16_t port) const;
    Connection* Create(const Key& key, const TcpSegment& segment);
    SynVerdict ClassifySyn(Connection& c, const TcpSegment& segment, int direction);
    bool CompletesWaitingSyn(const Connection& c, const TcpSegment& segment, int direction) const;
    Connection* ReopenForWaitingSyn(Connection* c, const Key& key, const PacketMeta& meta);
    void Drop(Connection* c, DropReason reason);
    void Touch(Connection& c, std::int64_t seconds);
    // Puts `c` into the bucket of its lastSeen, or takes it out of its bucket.
    void EnterBucket(Connection& c);
    void LeaveBucket(Connection& c);
    std::int64_t AdvanceClock(std::int64_t seconds);
    void SweepIdle(std::int64_t now);
    void Announce(Order order, const Key* key, std::uint64_t holder = 0) {
        if (orderHook_) orderHook_(order, key, holder);
    }
    void GiveUpWaitedHoles(Connection& c, std::int64_t now);
    void EvictOldest();
    void AfterFeed(Connection& c);
    void UpdateHolder(Connection& c, int direction);
    void Reaccount(Connection& c);
    void EnforceBudget();
    // The connection table's slots, against the budget.
    std::size_t TableBytes() const {
        return connections_.SlotCount() * EndpointPairTable<Connection>::kSlotBytes;
    }

    std::vector<std::uint16_t> controlPorts_;
    IMessageConsumer& sink_;
    IDataConnectionObserver* dataObserver_;
    std::size_t maxConnections_;
    std::size_t memoryBudget_;
    EndpointPairTable<Connection> connections_;
    // The connection of the last segment: the next one is most often its too.
    Connection* last_ = nullptr;
    // The record handed on, kept from message to message.
    MessageRecord record_;
    // Every live connection by its last packet time, least recently active
    // first: the idle sweep and eviction find their connections without
    // scanning the whole table. A connection enters and leaves its second's
    // bucket in a few steps, where an ordered index of (time, endpoints) took
    // a search and a node of its own for each connection, each step a cache
    // miss with thousands live.
    Buckets byLastSeen_;
    // The bucket a connection entered last (most are of the clock's second); end() for none.
    Buckets::iterator latestBucket_ = byLastSeen_.end();
    std::vector<Connection*> spareMembers_;  // an emptied bucket's storage, empty
    // The directions that hold bytes, oldest holder first: the memory budget
    // gives up their holes in this order.
    std::map<std::uint64_t, std::pair<Connection*, int>> holders_;
    std::uint64_t holderStamp_ = 0;
    std::uint64_t holderStampFloor_ = 0;
    CaptureClock clock_;
    std::int64_t lastSweep_ = 0;
    std::size_t memoryUsed_ = 0;
    std::size_t memoryPeak_ = 0;
    OrderHook orderHook_;
    StreamStats totals_;  // counters of connections already dropped, and event counts
};

}  // namespace ovahost

// Follows TCP connections through a capture: control connections (a control
// port at either end) are reassembled and cut into FTP messages; any other
// connection is offered to a data-connection observer, which may follow it.
//
// State is bounded by named limits: a connection is dropped when it closes
// (FIN in both directions, or RST), after kIdleTimeoutSeconds of capture time
// without packets, or as the least recently active one when kMaxConnections
// are live.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "TcpSegment.h"
#include "driver/MessageRecord.h"
#include "stream/FtpMessageFramer.h"
#include "stream/StreamReassembler.h"

namespace ovahost {

inline constexpr std::int64_t kIdleTimeoutSeconds = 10 * 60;
// The FTP data port: a server's active-mode data connections come from it.
inline constexpr std::uint16_t kFtpDataPort = 20;
inline constexpr std::size_t kMaxConnections = 100000;
// How often, in capture time, idle connections are looked for.
inline constexpr std::int64_t kIdleSweepSeconds = 10;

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
    std::uint64_t connections = 0;
    std::uint64_t closedConnections = 0;
    std::uint64_t idleConnections = 0;     // dropped after kIdleTimeoutSeconds
    std::uint64_t evictedConnections = 0;  // dropped at kMaxConnections
    std::uint64_t controlMessages = 0;
    std::uint64_t retransmittedBytes = 0;
    std::uint64_t gaps = 0;
    std::uint64_t gapBytes = 0;
    std::uint64_t cutMessages = 0;
    std::uint64_t skippedBytes = 0;
};

class StreamEngine {
public:
    // At most `maxConnections` are live; tests of eviction lower it.
    StreamEngine(std::vector<std::uint16_t> controlPorts, IMessageConsumer& sink,
                 IDataConnectionObserver* dataObserver = nullptr,
                 std::size_t maxConnections = kMaxConnections);
    ~StreamEngine();
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    void OnSegment(const TcpSegment& segment);
    // End of the input: every connection is flushed and dropped.
    void Finish();

    StreamStats Stats() const;

private:
    struct Connection;
    class DirectionConsumer;
    enum class DropReason { kClosed, kIdle, kEvicted, kFinished };
    using Key = std::pair<Endpoint, Endpoint>;
    // A connection's place in the recency index: its last packet time, then its key.
    using Recency = std::pair<std::int64_t, Key>;

    bool IsControlPort(std::uint16_t port) const;
    Connection* Create(const Key& key, const TcpSegment& segment);
    void Drop(std::map<Key, std::unique_ptr<Connection>>::iterator it, DropReason reason);
    void Touch(const Key& key, Connection& c, std::int64_t seconds);
    void SweepIdle(std::int64_t now);
    void EvictOldest();
    void AfterFeed(Connection& c);

    std::vector<std::uint16_t> controlPorts_;
    IMessageConsumer& sink_;
    IDataConnectionObserver* dataObserver_;
    std::size_t maxConnections_;
    std::map<Key, std::unique_ptr<Connection>> connections_;
    // Every live connection, least recently active first: the idle sweep and
    // eviction find their connections without scanning the whole table.
    std::set<Recency> byLastSeen_;
    std::int64_t now_ = 0;
    std::int64_t lastSweep_ = 0;
    StreamStats totals_;  // counters of connections already dropped, and event counts
};

}  // namespace ovahost

// The one record of a control message that every later stage reads: the
// stream stage fills where the message came from and how it ended, the
// driver adds what the decoder made of it, and a fan-out hands it to every
// consumer (the message writers, transfers, sessions). Consumers only read it;
// nothing calls back into the stream stage while a record is handed on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OvaHostInterfaces.h"
#include "TcpSegment.h"
#include "hostobjects/AttributeSet.h"

namespace ovahost {

// How a message ended.
enum class MessageEnd : std::uint8_t {
    kComplete,      // its line end, or the last line of a multi-line reply
    kCut,           // longer than the framing limit: these are its first bytes
    kBeforeGap,     // bytes missing from the capture follow: cut by a hole
    kUnterminated,  // the capture ended (or the connection was dropped) before its line end
};

// A word of state that a consumer keeps with one control connection (the
// transfer tracker: the connection's dialogue), so that it finds its state
// again without a table look-up of its own. The stream stage keeps it in the
// connection: it starts empty, and ends after the connection's
// OnConnectionClosed, when no record names it any more. What a consumer
// stores there it trusts only for the connection id it stored it with.
struct ConnectionCookie {
    std::uint64_t connection = 0;  // the id `value` was stored for
    void* value = nullptr;
};

struct NamedValue {
    // The site's name for the id, or "#<id>" for one it never gave; either
    // lives as long as the driver.
    std::string_view name;
    AttributeValue value;
};

struct MessageRecord {
    // Stable connection id, 1-based in the order of the connections' first
    // packets; 0 where messages are not reassembled (--segments).
    std::uint64_t connection = 0;
    Endpoint src;
    Endpoint dst;
    bool fromServer = false;
    PacketMeta meta;         // the packet that carried the message's last byte
    PacketMeta firstMeta;    // the packet that carried its first byte
    std::string_view bytes;  // valid during the callback only
    MessageEnd end = MessageEnd::kComplete;
    std::uint64_t offset = 0;  // position of its first byte in its direction (0: ISN+1)
    // How far the other direction was acknowledged (a position in that
    // direction) by the segment that carried this message's first byte; empty
    // when that segment carried no usable ACK.
    std::optional<std::uint64_t> peerAcked;
    // The connection's cookie; null where messages are not reassembled.
    ConnectionCookie* cookie = nullptr;

    // Filled by the driver.
    OvaStatus decodeStatus = kOvaOk;
    std::vector<NamedValue> attributes;  // what the decoder wrote, in order
    bool displayed = false;
    OvaStatus displayStatus = kOvaOk;
    std::vector<std::string> displayPieces;  // the frame text, as AddText received it
};

// A control connection that ended (closed, idle, evicted or at the end of the
// capture), after its last message.
struct ConnectionInfo {
    std::uint64_t connection = 0;
    Endpoint client;
    Endpoint server;
    std::uint64_t missingFromClient = 0;  // bytes of each direction not in the capture
    std::uint64_t missingFromServer = 0;
};

// Bytes after a hole in a control direction, up to the next line end: the
// tail of a line whose start is missing, counted and reported, never decoded.
struct ResyncRecord {
    std::uint64_t connection = 0;
    Endpoint src;
    Endpoint dst;
    PacketMeta meta;  // the packet that carried the first of these bytes
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class IMessageConsumer {
public:
    virtual ~IMessageConsumer() = default;
    virtual void OnMessage(const MessageRecord& record) = 0;
    virtual void OnConnectionClosed(const ConnectionInfo& /*info*/) {}
    virtual void OnResync(const ResyncRecord& /*resync*/) {}
};

// Hands each record and event to every consumer, in the order they were added.
class MessageFanOut final : public IMessageConsumer {
public:
    void Add(IMessageConsumer& consumer) { consumers_.push_back(&consumer); }

    void OnMessage(const MessageRecord& record) override {
        for (IMessageConsumer* c : consumers_) c->OnMessage(record);
    }
    void OnConnectionClosed(const ConnectionInfo& info) override {
        for (IMessageConsumer* c : consumers_) c->OnConnectionClosed(info);
    }
    void OnResync(const ResyncRecord& resync) override {
        for (IMessageConsumer* c : consumers_) c->OnResync(resync);
    }

private:
    std::vector<IMessageConsumer*> consumers_;
};

}  // namespace ovahost

// ovahost's control-stream reassembly and FTP message framing, under
// segments with arbitrary flags, sequence numbers, payloads and times: on
// its own (one direction, whose bytes must come out once each and in order)
// and inside the stream engine with two control connections and a data
// connection.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzTargets.h"
#include "stream/FtpMessageFramer.h"
#include "stream/StreamEngine.h"
#include "stream/StreamReassembler.h"

namespace ova_fuzz {
namespace {

using namespace ovahost;

constexpr std::size_t kSegmentHeader = 7;
constexpr std::uint16_t kControlPort = 21;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

void CheckMessage(std::string_view bytes) {
    if (bytes.size() > kMaxControlMessage) Fail("message longer than kMaxControlMessage");
    // Touch every byte: the view must be readable to its end.
    volatile unsigned sum = 0;
    for (char c : bytes) sum = sum + static_cast<unsigned char>(c);
}

// Checks that one direction's bytes come out contiguously: every byte once,
// gaps accounted for, and feeds them to a framer.
class OrderCheck final : public IStreamConsumer, public IFramedMessageSink {
public:
    void OnStreamBytes(std::uint64_t at, const std::uint8_t* data, std::size_t length,
                       const SegmentInfo& info) override {
        if (length == 0) Fail("empty delivery");
        if (at != offset) Fail("bytes not at the next offset");
        volatile std::uint8_t last = data[length - 1];
        (void)last;
        offset += length;
        framer.Feed(at, data, length, info, *this);
    }
    void OnStreamGap(std::uint64_t gapOffset, std::uint64_t length) override {
        if (gapOffset != offset) Fail("gap not at the next offset");
        if (length == 0) Fail("empty gap");
        offset += length;
        framer.OnGap(*this);
    }
    void OnFramedMessage(const FramedMessage& message) override { CheckMessage(message.bytes); }
    void OnResync(std::uint64_t at, std::uint64_t length, const PacketMeta&) override {
        if (length == 0) Fail("empty resync");
        if (at + length > offset) Fail("resync past the bytes fed");
    }

    std::uint64_t offset = 0;
    FtpMessageFramer framer;
};

class MessageCheck final : public IMessageConsumer {
public:
    void OnMessage(const MessageRecord& message) override { CheckMessage(message.bytes); }
};

class DataCount final : public IDataConnectionHandler {
public:
    void OnDataBytes(const Endpoint&, std::uint64_t, const std::uint8_t* data, std::size_t length,
                     const PacketMeta&) override {
        if (length != 0) {
            volatile std::uint8_t last = data[length - 1];
            (void)last;
        }
    }
    void OnDataGap(const Endpoint&, std::uint64_t, std::uint64_t) override {}
    void OnDataClosed() override {}
};

class FollowEveryData final : public IDataConnectionObserver {
public:
    std::unique_ptr<IDataConnectionHandler> OnDataConnection(const TcpSegment&) override {
        return std::make_unique<DataCount>();
    }
};

Endpoint V4(std::uint8_t last, std::uint16_t port) {
    Endpoint endpoint;
    endpoint.address.bytes = {10, 0, 0, last};
    endpoint.port = port;
    return endpoint;
}

}  // namespace

int FuzzControlStream(const std::uint8_t* data, std::size_t size) {
    MessageCheck messages;
    FollowEveryData data_observer;
    StreamEngine engine({kControlPort}, messages, &data_observer);
    StreamReassembler reassembler;
    OrderCheck order;

    std::int64_t now = 1700000000;
    std::uint64_t frame = 0;
    std::size_t at = 0;
    while (at + kSegmentHeader <= size) {
        const std::uint8_t flags = data[at];
        const std::uint32_t seq = std::uint32_t{data[at + 1]} | (std::uint32_t{data[at + 2]} << 8) |
                                  (std::uint32_t{data[at + 3]} << 16) |
                                  (std::uint32_t{data[at + 4]} << 24);
        now += data[at + 5];
        std::size_t length = data[at + 6];
        at += kSegmentHeader;
        if (length > size - at) length = size - at;

        // Each segment's payload in a block of its own size: ASan sees reads past it.
        std::unique_ptr<std::uint8_t[]> payload(new std::uint8_t[length == 0 ? 1 : length]);
        if (length != 0) std::memcpy(payload.get(), data + at, length);
        at += length;

        const bool fromServer = (flags & 1) != 0;
        const std::uint8_t host = (flags & 0x10) != 0 ? 3 : 1;
        Endpoint client = V4(host, static_cast<std::uint16_t>(40000 + host));
        Endpoint server = V4(2, kControlPort);
        if ((flags & 0x20) != 0) {  // a data connection: server port 20 to the client
            client = V4(host, 40000);
            server = V4(2, 20);
        }
        TcpSegment segment;
        segment.src = fromServer ? server : client;
        segment.dst = fromServer ? client : server;
        segment.seq = seq;
        segment.flags = static_cast<std::uint8_t>(((flags & 0x02) != 0 ? kTcpSyn : 0) |
                                                  ((flags & 0x04) != 0 ? kTcpFin : 0) |
                                                  ((flags & 0x08) != 0 ? kTcpRst : 0) | kTcpAck);
        segment.payload = length == 0 ? nullptr : payload.get();
        segment.length = static_cast<std::uint32_t>(length);
        segment.meta.frame = ++frame;
        segment.meta.seconds = now;
        engine.OnSegment(segment);

        // One direction on its own: the client side of the first connection.
        if ((flags & 0x31) == 0) {
            if ((flags & 0x02) != 0) reassembler.OnSyn(seq);
            if (length != 0) {
                reassembler.OnData(seq, payload.get(), length, SegmentInfo{segment.meta, {}},
                                   order);
            }
            if (order.offset != reassembler.DeliveredBytes()) Fail("delivered bytes disagree");
            if (reassembler.HeldBytes() > kMaxHeldBytesPerDirection)
                Fail("held bytes over the cap");
            if (reassembler.HeldSegments() > kMaxHeldSegmentsPerDirection) {
                Fail("held segments over the cap");
            }
        }
        const StreamStats stats = engine.Stats();
        if (stats.heldBytes > 2 * kMaxHeldBytesPerDirection * (stats.liveConnections + 1)) {
            Fail("engine holds more than its cap");
        }
        if (stats.bufferedBytes > 2 * (kMaxControlMessage + 8) * (stats.liveConnections + 1)) {
            Fail("engine buffers more than its cap");
        }
    }
    reassembler.Flush(order);
    if (order.offset != reassembler.DeliveredBytes()) Fail("flush: delivered bytes disagree");
    order.framer.Finish(order);
    engine.Finish();
    if (engine.Stats().liveConnections != 0) Fail("connections left after Finish");
    return 0;
}

}  // namespace ova_fuzz

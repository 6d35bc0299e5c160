// One TCP segment as the capture reader hands it on: the meeting point of the
// packet path (link, IP and TCP headers) and the control-stream reassembly.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace ovahost {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in bytes[0..3], network order

    // IPv4 as an integer with the first dotted number most significant.
    std::uint32_t V4() const {
        return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    }

    // The order of comparing member by member (v6, then the bytes as unsigned
    // numbers), taken two 64-bit words at a time: addresses are the keys of
    // the connection and dialogue maps, compared with every segment.
    friend std::strong_ordering operator<=>(const IpAddress& a, const IpAddress& b) {
        if (a.v6 != b.v6) return a.v6 <=> b.v6;
        return a.Words() <=> b.Words();
    }
    // Equality needs no byte order: the two words compared as they are.
    friend bool operator==(const IpAddress& a, const IpAddress& b) {
        std::uint64_t x[2];
        std::uint64_t y[2];
        std::memcpy(x, a.bytes.data(), sizeof x);
        std::memcpy(y, b.bytes.data(), sizeof y);
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0 && a.v6 == b.v6;
    }

private:
    // The bytes as two big-endian words, which order as the bytes do.
    std::array<std::uint64_t, 2> Words() const {
        std::array<std::uint64_t, 2> words;
        std::memcpy(words.data(), bytes.data(), sizeof words);
        if constexpr (std::endian::native == std::endian::little) {
            for (std::uint64_t& word : words) word = __builtin_bswap64(word);
        }
        return words;
    }
};

struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;
    // The ports first: they differ most often between the endpoints compared.
    friend bool operator==(const Endpoint& a, const Endpoint& b) {
        return a.port == b.port && a.address == b.address;
    }
    friend auto operator<=>(const Endpoint&, const Endpoint&) = default;
};

// A hash of a pair of endpoints, the key of the connection, dialogue and
// session tables: each address word and the ports are multiplied apart, then
// the sum is mixed (MurmurHash3's finalizer) so that addresses that differ in
// one byte and ports that count up spread over every bit.
struct EndpointPairHash {
    std::size_t operator()(const std::pair<Endpoint, Endpoint>& key) const {
        std::uint64_t a[2];
        std::uint64_t b[2];
        std::memcpy(a, key.first.address.bytes.data(), sizeof a);
        std::memcpy(b, key.second.address.bytes.data(), sizeof b);
        const std::uint64_t ports = (std::uint64_t{key.first.port} << 16) | key.second.port |
                                    (std::uint64_t{key.first.address.v6} << 32) |
                                    (std::uint64_t{key.second.address.v6} << 33);
        std::uint64_t h = (a[0] * 0x9E3779B97F4A7C15ULL) ^ (a[1] * 0xC2B2AE3D27D4EB4FULL) ^
                          (b[0] * 0x165667B19E3779F9ULL) ^ (b[1] * 0x27D4EB2F165667C5ULL) ^
                          (ports * 0xFF51AFD7ED558CCDULL);
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDULL;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ULL;
        h ^= h >> 33;
        return static_cast<std::size_t>(h);
    }
};

// Where a packet came from: its capture file and 1-based frame number in it.
struct PacketMeta {
    std::uint32_t fileIndex = 0;
    std::uint64_t frame = 0;
    std::int64_t seconds = 0;  // capture time, UTC
    std::int32_t microseconds = 0;
};

enum TcpFlag : std::uint8_t {
    kTcpFin = 0x01,
    kTcpSyn = 0x02,
    kTcpRst = 0x04,
    kTcpPsh = 0x08,
    kTcpAck = 0x10,
};

// The payload points into the capture reader's packet buffer and is valid only
// for the duration of the call that receives the segment.
struct TcpSegment {
    Endpoint src;
    Endpoint dst;
    std::uint32_t seq = 0;
    std::uint32_t ack = 0;
    std::uint8_t flags = 0;
    const std::uint8_t* payload = nullptr;
    std::uint32_t length = 0;
    PacketMeta meta;
};

// Receives the TCP segments of a capture in capture order. Several files given
// together are one capture: OnCaptureEnd comes once, after the last of them.
class SegmentSink {
public:
    virtual ~SegmentSink() = default;
    virtual void OnSegment(const TcpSegment& segment) = 0;
    virtual void OnCaptureEnd() {}
};

}  // namespace ovahost

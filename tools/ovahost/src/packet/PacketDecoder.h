// From a captured frame to a TCP segment: link layer, IP, TCP, with a count of
// every packet that was skipped and why.
#pragma once

#include <cstdint>
#include <optional>

#include "TcpSegment.h"
#include "packet/ByteReader.h"

namespace ovahost {

struct PacketCounts {
    std::uint64_t packets = 0;    // every frame read
    std::uint64_t tcp = 0;        // TCP segments handed on
    std::uint64_t other = 0;      // well-formed, but not TCP over IP
    std::uint64_t fragments = 0;  // later IP fragments, skipped
    std::uint64_t malformed = 0;  // short headers or bad lengths, skipped

    PacketCounts& operator+=(const PacketCounts& o) {
        packets += o.packets;
        tcp += o.tcp;
        other += o.other;
        fragments += o.fragments;
        malformed += o.malformed;
        return *this;
    }
};

class PacketDecoder {
public:
    explicit PacketDecoder(int linkType) : linkType_(linkType) {}

    // The segment's payload points into `frame`.
    std::optional<TcpSegment> Decode(Bytes frame, const PacketMeta& meta);
    const PacketCounts& Counts() const { return counts_; }

private:
    int linkType_;
    PacketCounts counts_;
};

}  // namespace ovahost

// From a captured frame to a TCP segment: link layer, IP, TCP, with a count of
// every packet that was skipped and why.
#pragma once

#include <cstddef>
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
    explicit PacketDecoder(int linkType);

    // The segment's payload points into `frame`.
    std::optional<TcpSegment> Decode(Bytes frame, const PacketMeta& meta);
    // The same into `segment` (every field written), which the packet path
    // reuses from frame to frame: false where Decode is empty.
    bool DecodeInto(Bytes frame, const PacketMeta& meta, TcpSegment& segment);
    // DecodeInto through the layers one by one, without the shortcut for the
    // common frame; the two give the same segments and counts.
    bool DecodeLayered(Bytes frame, const PacketMeta& meta, TcpSegment& segment);
    const PacketCounts& Counts() const { return counts_; }

private:
    // The common frame in one pass: a link header of fixed length with the
    // EtherType at a fixed place, IPv4 without options, not a fragment, TCP.
    // False when the frame is anything else (nothing counted).
    bool DecodeCommon(Bytes frame, const PacketMeta& meta, TcpSegment& segment);

    int linkType_;
    // The shortcut's link header: its length and where its EtherType lies
    // (no shortcut when `commonIpAt_` is 0).
    std::size_t commonIpAt_ = 0;
    std::size_t commonTypeAt_ = 0;
    PacketCounts counts_;
};

}  // namespace ovahost

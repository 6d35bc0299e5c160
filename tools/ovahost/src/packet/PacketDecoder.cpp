#include "packet/PacketDecoder.h"

#include <pcap/dlt.h>

#include <cstring>

#include "packet/IpLayer.h"
#include "packet/LinkLayer.h"
#include "packet/TcpLayer.h"

namespace ovahost {
namespace {

constexpr std::size_t kIpv4Header = 20;  // without options
constexpr std::size_t kTcpHeader = 20;   // without options

}  // namespace

PacketDecoder::PacketDecoder(int linkType) : linkType_(linkType) {
    // Ethernet: dst(6) src(6) type(2); Linux cooked v1: ... protocol(2) at 14;
    // v2: protocol(2) first, 20 bytes in all.
    if (linkType == DLT_EN10MB) {
        commonIpAt_ = 14;
        commonTypeAt_ = 12;
    } else if (linkType == DLT_LINUX_SLL) {
        commonIpAt_ = 16;
        commonTypeAt_ = 14;
    } else if (linkType == DLT_LINUX_SLL2) {
        commonIpAt_ = 20;
        commonTypeAt_ = 0;
    }
}

std::optional<TcpSegment> PacketDecoder::Decode(Bytes frame, const PacketMeta& meta) {
    std::optional<TcpSegment> segment;
    if (!DecodeInto(frame, meta, segment.emplace())) segment.reset();
    return segment;
}

bool PacketDecoder::DecodeInto(Bytes frame, const PacketMeta& meta, TcpSegment& segment) {
    if (DecodeCommon(frame, meta, segment)) return true;
    return DecodeLayered(frame, meta, segment);
}

// 08 00 | 45 00 len(2) id(2) flags+offset(2) ttl 06 csum(2) src(4) dst(4) |
// sport(2) dport(2) seq(4) ack(4) offset+flags(2) ...: what the layers take
// through the same tests, each a range check on the frame's own bytes. A
// frame that fails one (another EtherType, IP options, a total length of 0,
// a fragment, another protocol, a bad TCP data offset) is left to the layers.
bool PacketDecoder::DecodeCommon(Bytes frame, const PacketMeta& meta, TcpSegment& segment) {
    if (commonIpAt_ == 0 || frame.size() < commonIpAt_ + kIpv4Header + kTcpHeader) return false;
    const std::uint8_t* link = frame.data();
    if (link[commonTypeAt_] != 0x08 || link[commonTypeAt_ + 1] != 0x00) return false;
    const Bytes ip = frame.subspan(commonIpAt_);
    if (ip[0] != 0x45 || ip[9] != kIpProtocolTcp) return false;
    const std::size_t totalLength = ReadBe16(ip, 2);
    if (totalLength < kIpv4Header + kTcpHeader || totalLength > ip.size() ||
        (ReadBe16(ip, 6) & 0x1FFF) != 0) {
        return false;
    }
    const Bytes tcp = ip.subspan(kIpv4Header, totalLength - kIpv4Header);
    const std::size_t headerLength = static_cast<std::size_t>(tcp[12] >> 4) * 4;
    if (headerLength < kTcpHeader || headerLength > tcp.size()) return false;
    segment.src.address.v6 = false;
    segment.dst.address.v6 = false;
    segment.src.address.bytes = {};
    segment.dst.address.bytes = {};
    std::memcpy(segment.src.address.bytes.data(), ip.data() + 12, 4);
    std::memcpy(segment.dst.address.bytes.data(), ip.data() + 16, 4);
    segment.src.port = ReadBe16(tcp, 0);
    segment.dst.port = ReadBe16(tcp, 2);
    segment.seq = ReadBe32(tcp, 4);
    segment.ack = ReadBe32(tcp, 8);
    segment.flags = tcp[13];
    segment.payload = tcp.data() + headerLength;
    segment.length = static_cast<std::uint32_t>(tcp.size() - headerLength);
    segment.meta = meta;
    ++counts_.packets;
    ++counts_.tcp;
    return true;
}

bool PacketDecoder::DecodeLayered(Bytes frame, const PacketMeta& meta, TcpSegment& segment) {
    ++counts_.packets;
    const LinkResult link = ParseLinkLayer(linkType_, frame);
    if (link.outcome == LinkOutcome::Malformed) {
        ++counts_.malformed;
        return false;
    }
    if (link.outcome == LinkOutcome::NotIp) {
        ++counts_.other;
        return false;
    }
    const IpResult ip = ParseIp(link.network, frame.subspan(link.offset));
    if (ip.outcome == IpOutcome::Malformed) {
        ++counts_.malformed;
        return false;
    }
    if (ip.protocol != kIpProtocolTcp) {
        ++counts_.other;
        return false;
    }
    if (ip.outcome == IpOutcome::Fragment) {
        ++counts_.fragments;
        return false;
    }
    if (!ParseTcpInto(ip, segment)) {
        ++counts_.malformed;
        return false;
    }
    segment.meta = meta;
    ++counts_.tcp;
    return true;
}

}  // namespace ovahost

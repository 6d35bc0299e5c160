#include "packet/PacketDecoder.h"

#include "packet/IpLayer.h"
#include "packet/LinkLayer.h"
#include "packet/TcpLayer.h"

namespace ovahost {

std::optional<TcpSegment> PacketDecoder::Decode(Bytes frame, const PacketMeta& meta) {
    ++counts_.packets;
    const LinkResult link = ParseLinkLayer(linkType_, frame);
    if (link.outcome == LinkOutcome::Malformed) {
        ++counts_.malformed;
        return std::nullopt;
    }
    if (link.outcome == LinkOutcome::NotIp) {
        ++counts_.other;
        return std::nullopt;
    }
    const IpResult ip = ParseIp(link.network, frame.subspan(link.offset));
    if (ip.outcome == IpOutcome::Malformed) {
        ++counts_.malformed;
        return std::nullopt;
    }
    if (ip.protocol != kIpProtocolTcp) {
        ++counts_.other;
        return std::nullopt;
    }
    if (ip.outcome == IpOutcome::Fragment) {
        ++counts_.fragments;
        return std::nullopt;
    }
    std::optional<TcpSegment> segment = ParseTcp(ip);
    if (!segment) {
        ++counts_.malformed;
        return std::nullopt;
    }
    segment->meta = meta;
    ++counts_.tcp;
    return segment;
}

}  // namespace ovahost

#include "packet/PacketDecoder.h"

#include "packet/IpLayer.h"
#include "packet/LinkLayer.h"
#include "packet/TcpLayer.h"

namespace ovahost {

// Every return hands back the one segment object, built in place in the caller's.
std::optional<TcpSegment> PacketDecoder::Decode(Bytes frame, const PacketMeta& meta) {
    std::optional<TcpSegment> segment;
    ++counts_.packets;
    const LinkResult link = ParseLinkLayer(linkType_, frame);
    if (link.outcome == LinkOutcome::Malformed) {
        ++counts_.malformed;
        return segment;
    }
    if (link.outcome == LinkOutcome::NotIp) {
        ++counts_.other;
        return segment;
    }
    const IpResult ip = ParseIp(link.network, frame.subspan(link.offset));
    if (ip.outcome == IpOutcome::Malformed) {
        ++counts_.malformed;
        return segment;
    }
    if (ip.protocol != kIpProtocolTcp) {
        ++counts_.other;
        return segment;
    }
    if (ip.outcome == IpOutcome::Fragment) {
        ++counts_.fragments;
        return segment;
    }
    if (!ParseTcpInto(ip, segment.emplace())) {
        segment.reset();
        ++counts_.malformed;
        return segment;
    }
    segment->meta = meta;
    ++counts_.tcp;
    return segment;
}

}  // namespace ovahost

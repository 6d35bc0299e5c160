// Link-layer headers in front of the IP packet: Ethernet (with 802.1Q and
// QinQ tags), Linux cooked capture v1 and v2, raw IP and BSD loopback.
#pragma once

#include <cstddef>

#include "packet/ByteReader.h"

namespace ovahost {

enum class NetworkProtocol { IPv4, IPv6 };

enum class LinkOutcome {
    Ip,         // `network` and `offset` are set
    NotIp,      // a well-formed frame of another protocol (ARP, LLC, ...)
    Malformed,  // shorter than its headers
};

struct LinkResult {
    LinkOutcome outcome = LinkOutcome::Malformed;
    NetworkProtocol network = NetworkProtocol::IPv4;
    std::size_t offset = 0;  // first byte of the IP header
};

// Tags accepted in front of the EtherType: one for 802.1Q, two for QinQ, and
// one more for the triple tagging some carrier networks use.
inline constexpr int kMaxVlanTags = 3;

// `linkType` is a DLT_ value as pcap_datalink() reports it.
bool IsSupportedLinkType(int linkType);
LinkResult ParseLinkLayer(int linkType, Bytes frame);

}  // namespace ovahost

// IPv4 and IPv6 headers down to the transport payload.
#pragma once

#include <cstdint>

#include "TcpSegment.h"
#include "packet/ByteReader.h"
#include "packet/LinkLayer.h"

namespace ovahost {

enum class IpOutcome {
    Ok,         // `protocol` and `payload` are set
    Fragment,   // a later fragment: it carries no transport header
    Malformed,  // bad version, header length or total length
};

struct IpResult {
    IpOutcome outcome = IpOutcome::Malformed;
    IpAddress src;
    IpAddress dst;
    std::uint8_t protocol = 0;  // transport protocol (6: TCP); 59 when none follows
    Bytes payload;
};

inline constexpr std::uint8_t kIpProtocolTcp = 6;
inline constexpr std::uint8_t kIpProtocolNone = 59;
// Extension headers walked before giving up on an IPv6 packet.
inline constexpr int kMaxIpv6ExtensionHeaders = 8;

IpResult ParseIPv4(Bytes packet);
IpResult ParseIPv6(Bytes packet);
IpResult ParseIp(NetworkProtocol network, Bytes packet);

}  // namespace ovahost

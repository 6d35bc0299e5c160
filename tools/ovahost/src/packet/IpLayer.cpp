#include "packet/IpLayer.h"

#include <algorithm>

namespace ovahost {
namespace {

constexpr std::size_t kIpv4MinHeader = 20;
constexpr std::size_t kIpv6Header = 40;
constexpr std::uint16_t kIpv4FragmentOffsetMask = 0x1FFF;

// IPv6 next-header values that are extension headers in the common
// (next header, length in 8-byte units not counting the first 8) format.
constexpr std::uint8_t kHopByHop = 0;
constexpr std::uint8_t kRouting = 43;
constexpr std::uint8_t kFragment = 44;
constexpr std::uint8_t kAuthentication = 51;
constexpr std::uint8_t kDestinationOptions = 60;
constexpr std::uint8_t kMobility = 135;
constexpr std::uint8_t kHostIdentity = 139;
constexpr std::uint8_t kShim6 = 140;

bool IsGenericExtension(std::uint8_t next) {
    return next == kHopByHop || next == kRouting || next == kDestinationOptions ||
           next == kMobility || next == kHostIdentity || next == kShim6;
}

}  // namespace

// 45 00 len(2) id(2) flags+offset(2) ttl proto csum(2) src(4) dst(4) [options]
IpResult ParseIPv4(Bytes packet) {
    IpResult result;
    if (packet.size() < kIpv4MinHeader || (packet[0] >> 4) != 4) return result;
    const std::size_t headerLength = std::size_t{packet[0] & 0x0Fu} * 4;
    std::size_t totalLength = ReadBe16(packet, 2);
    // A sender's capture of a segmentation-offloaded packet says 0 here; the
    // captured bytes are then all there is.
    if (totalLength == 0) totalLength = packet.size();
    if (headerLength < kIpv4MinHeader || headerLength > totalLength ||
        totalLength > packet.size()) {
        return result;
    }
    std::copy_n(packet.begin() + 12, 4, result.src.bytes.begin());
    std::copy_n(packet.begin() + 16, 4, result.dst.bytes.begin());
    result.protocol = packet[9];
    if ((ReadBe16(packet, 6) & kIpv4FragmentOffsetMask) != 0) {
        result.outcome = IpOutcome::Fragment;
        return result;
    }
    // The total length, not the frame, ends the packet: Ethernet pads short
    // frames to 60 bytes, and the padding is no payload.
    result.payload = packet.subspan(headerLength, totalLength - headerLength);
    result.outcome = IpOutcome::Ok;
    return result;
}

// 6v vv vv vv len(2) next hop src(16) dst(16) [extension headers]
IpResult ParseIPv6(Bytes packet) {
    IpResult result;
    if (packet.size() < kIpv6Header || (packet[0] >> 4) != 6) return result;
    const std::size_t payloadLength = ReadBe16(packet, 4);
    // A payload length of 0 announces a jumbogram, which never reaches FTP.
    if (payloadLength == 0 || kIpv6Header + payloadLength > packet.size()) return result;
    result.src.v6 = true;
    result.dst.v6 = true;
    std::copy_n(packet.begin() + 8, 16, result.src.bytes.begin());
    std::copy_n(packet.begin() + 24, 16, result.dst.bytes.begin());

    Bytes rest = packet.subspan(kIpv6Header, payloadLength);
    std::uint8_t next = packet[6];
    for (int headers = 0;; ++headers) {
        std::size_t length = 0;
        if (IsGenericExtension(next)) {
            if (rest.size() < 8) return result;
            length = (std::size_t{rest[1]} + 1) * 8;
        } else if (next == kFragment) {
            if (rest.size() < 8) return result;
            length = 8;
            if ((ReadBe16(rest, 2) >> 3) != 0) {
                result.outcome = IpOutcome::Fragment;
                result.protocol = rest[0];
                return result;
            }
        } else if (next == kAuthentication) {
            if (rest.size() < 8) return result;
            length = (std::size_t{rest[1]} + 2) * 4;
        } else {
            break;
        }
        if (headers == kMaxIpv6ExtensionHeaders || length > rest.size()) return result;
        next = rest[0];
        rest = rest.subspan(length);
    }
    result.protocol = next;
    result.payload = rest;
    result.outcome = IpOutcome::Ok;
    return result;
}

IpResult ParseIp(NetworkProtocol network, Bytes packet) {
    return network == NetworkProtocol::IPv4 ? ParseIPv4(packet) : ParseIPv6(packet);
}

}  // namespace ovahost

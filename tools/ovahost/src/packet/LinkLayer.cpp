#include "packet/LinkLayer.h"

#include <pcap/dlt.h>

#include <cstdint>

namespace ovahost {
namespace {

constexpr std::uint16_t kEtherTypeIPv4 = 0x0800;
constexpr std::uint16_t kEtherTypeIPv6 = 0x86DD;
constexpr std::uint16_t kEtherTypeVlan = 0x8100;
constexpr std::uint16_t kEtherTypeQinQ = 0x88A8;
constexpr std::uint16_t kEtherTypeQinQOld = 0x9100;

constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kVlanTag = 4;
constexpr std::size_t kSllHeader = 16;
constexpr std::size_t kSll2Header = 20;
constexpr std::size_t kNullHeader = 4;

// LINKTYPE_RAW as written in files; some libpcap builds hand it on unmapped.
constexpr int kLinkTypeRaw = 101;

// Address families of the BSD loopback header: AF_INET is 2 everywhere, AF_INET6
// differs by system (Linux 10, NetBSD/OpenBSD 24, FreeBSD 28, macOS 30).
constexpr std::uint32_t kFamilyInet = 2;
constexpr std::uint32_t kFamiliesInet6[] = {10, 24, 28, 30};

LinkResult ByEtherType(std::uint16_t etherType, std::size_t offset) {
    if (etherType == kEtherTypeIPv4) return {LinkOutcome::Ip, NetworkProtocol::IPv4, offset};
    if (etherType == kEtherTypeIPv6) return {LinkOutcome::Ip, NetworkProtocol::IPv6, offset};
    return {LinkOutcome::NotIp, NetworkProtocol::IPv4, offset};
}

bool IsVlanTag(std::uint16_t etherType) {
    return etherType == kEtherTypeVlan || etherType == kEtherTypeQinQ ||
           etherType == kEtherTypeQinQOld;
}

// dst(6) src(6) [8100 tci(2)]... type(2)
LinkResult ParseEthernet(Bytes frame) {
    if (frame.size() < kEthernetHeader) return {};
    std::size_t typeAt = 12;
    std::uint16_t etherType = ReadBe16(frame, typeAt);
    for (int tags = 0; IsVlanTag(etherType); ++tags) {
        if (tags == kMaxVlanTags) return {LinkOutcome::NotIp};
        typeAt += kVlanTag;
        if (frame.size() < typeAt + 2) return {};
        etherType = ReadBe16(frame, typeAt);
    }
    return ByEtherType(etherType, typeAt + 2);
}

// packet type(2) ARPHRD(2) address length(2) address(8) protocol(2)
LinkResult ParseLinuxCooked(Bytes frame) {
    if (frame.size() < kSllHeader) return {};
    return ByEtherType(ReadBe16(frame, 14), kSllHeader);
}

// protocol(2) reserved(2) interface(4) ARPHRD(2) packet type(1) address length(1) address(8)
LinkResult ParseLinuxCooked2(Bytes frame) {
    if (frame.size() < kSll2Header) return {};
    return ByEtherType(ReadBe16(frame, 0), kSll2Header);
}

LinkResult ParseRaw(Bytes frame) {
    if (frame.empty()) return {};
    const int version = frame[0] >> 4;
    if (version == 4) return {LinkOutcome::Ip, NetworkProtocol::IPv4, 0};
    if (version == 6) return {LinkOutcome::Ip, NetworkProtocol::IPv6, 0};
    return {LinkOutcome::NotIp};
}

LinkResult ByFamily(std::uint32_t family) {
    if (family == kFamilyInet) return {LinkOutcome::Ip, NetworkProtocol::IPv4, kNullHeader};
    for (std::uint32_t inet6 : kFamiliesInet6) {
        if (family == inet6) return {LinkOutcome::Ip, NetworkProtocol::IPv6, kNullHeader};
    }
    return {LinkOutcome::NotIp};
}

// DLT_NULL writes the family in the byte order of the capturing machine, which
// the file does not record: take whichever order gives a known family.
LinkResult ParseNull(Bytes frame) {
    if (frame.size() < kNullHeader) return {};
    LinkResult result = ByFamily(ReadLe32(frame, 0));
    if (result.outcome == LinkOutcome::NotIp) result = ByFamily(ReadBe32(frame, 0));
    return result;
}

// DLT_LOOP: the same header, always in network byte order.
LinkResult ParseLoop(Bytes frame) {
    if (frame.size() < kNullHeader) return {};
    return ByFamily(ReadBe32(frame, 0));
}

}  // namespace

bool IsSupportedLinkType(int linkType) {
    switch (linkType) {
        case DLT_EN10MB:
        case DLT_LINUX_SLL:
        case DLT_LINUX_SLL2:
        case DLT_RAW:
        case kLinkTypeRaw:
        case DLT_IPV4:
        case DLT_IPV6:
        case DLT_NULL:
        case DLT_LOOP:
            return true;
        default:
            return false;
    }
}

LinkResult ParseLinkLayer(int linkType, Bytes frame) {
    switch (linkType) {
        case DLT_EN10MB:
            return ParseEthernet(frame);
        case DLT_LINUX_SLL:
            return ParseLinuxCooked(frame);
        case DLT_LINUX_SLL2:
            return ParseLinuxCooked2(frame);
        case DLT_RAW:
        case kLinkTypeRaw:
            return ParseRaw(frame);
        case DLT_IPV4:
            if (frame.empty()) return {};
            return {LinkOutcome::Ip, NetworkProtocol::IPv4, 0};
        case DLT_IPV6:
            if (frame.empty()) return {};
            return {LinkOutcome::Ip, NetworkProtocol::IPv6, 0};
        case DLT_NULL:
            return ParseNull(frame);
        case DLT_LOOP:
            return ParseLoop(frame);
        default:
            return {LinkOutcome::NotIp};
    }
}

}  // namespace ovahost

#include "packet/TcpLayer.h"

namespace ovahost {
namespace {
constexpr std::size_t kTcpMinHeader = 20;
}

// sport(2) dport(2) seq(4) ack(4) offset+flags(2) window(2) csum(2) urg(2) [options]
bool ParseTcpInto(const IpResult& ip, TcpSegment& segment) {
    const Bytes bytes = ip.payload;
    if (bytes.size() < kTcpMinHeader) return false;
    const std::size_t headerLength = static_cast<std::size_t>(bytes[12] >> 4) * 4;
    if (headerLength < kTcpMinHeader || headerLength > bytes.size()) return false;
    segment.src = {ip.src, ReadBe16(bytes, 0)};
    segment.dst = {ip.dst, ReadBe16(bytes, 2)};
    segment.seq = ReadBe32(bytes, 4);
    segment.ack = ReadBe32(bytes, 8);
    segment.flags = bytes[13];
    segment.payload = bytes.data() + headerLength;
    segment.length = static_cast<std::uint32_t>(bytes.size() - headerLength);
    return true;
}

std::optional<TcpSegment> ParseTcp(const IpResult& ip) {
    TcpSegment segment;
    if (!ParseTcpInto(ip, segment)) return std::nullopt;
    return segment;
}

}  // namespace ovahost

// Which worker owns a packet: the one of its unordered pair of IP addresses,
// so that a control connection and every data connection between the same
// two hosts (passive or active, any ports) meet on one worker, where the
// transfer tracker links them. The same pair gives the same worker on every
// run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "TcpSegment.h"

namespace ovahost {

// Any pair that is not two IPv4 addresses.
std::size_t WideHostPairShard(const IpAddress& a, const IpAddress& b, std::size_t workers);

// A number below `workers` (0 when `workers` is 0 or 1), the same for (a, b)
// and (b, a). The reader picks anew for every segment (with thousands of
// sessions interleaved, consecutive segments seldom share a pair): two IPv4
// addresses, the lower first, make one 64-bit word, and the top bits of one
// multiplication by the golden ratio pick the worker, without a branch.
inline std::size_t HostPairShard(const IpAddress& a, const IpAddress& b, std::size_t workers) {
    if (a.v6 || b.v6) return WideHostPairShard(a, b, workers);
    std::uint32_t x;
    std::uint32_t y;
    std::memcpy(&x, a.bytes.data(), sizeof x);
    std::memcpy(&y, b.bytes.data(), sizeof y);
    const std::uint32_t low = x < y ? x : y;
    const std::uint32_t high = x < y ? y : x;
    const std::uint64_t pair = ((std::uint64_t{low} << 32) | high) * 0x9E3779B97F4A7C15ull;
    // The top 32 bits times the count, over 2^32: an even share without a division.
    return static_cast<std::size_t>(((pair >> 32) * workers) >> 32);
}

}  // namespace ovahost

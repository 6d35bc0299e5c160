#include "capture/HostPairShard.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace ovahost {
namespace {

// splitmix64's finaliser: every input bit moves every output bit.
std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

std::uint64_t HashAddress(const IpAddress& address) {
    std::uint64_t words[2];
    std::memcpy(words, address.bytes.data(), sizeof words);
    return Mix(Mix(words[0] ^ (address.v6 ? 0x9E3779B97F4A7C15ull : 0)) ^ words[1]);
}

}  // namespace

std::size_t HostPairShard(const IpAddress& a, const IpAddress& b, std::size_t workers) {
    if (workers <= 1) return 0;
    std::uint64_t ha = HashAddress(a);
    std::uint64_t hb = HashAddress(b);
    if (ha > hb) std::swap(ha, hb);
    const std::uint64_t pair = Mix(ha * 0x9E3779B97F4A7C15ull + hb);
    // The mixed bits are even in every position, so the remainder is an even share.
    return static_cast<std::size_t>(pair % workers);
}

}  // namespace ovahost

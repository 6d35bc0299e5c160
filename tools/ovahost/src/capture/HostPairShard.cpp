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

// An address as one word: each half multiplied by an odd constant (a
// one-to-one map of 64-bit words), so that two IPv4 addresses never give
// the same word; the pair's mix below spreads the bits.
std::uint64_t HashAddress(const IpAddress& address) {
    std::uint64_t words[2];
    std::memcpy(words, address.bytes.data(), sizeof words);
    return (words[0] * 0x9E3779B97F4A7C15ull) ^ (words[1] * 0xC2B2AE3D27D4EB4Full) ^
           (address.v6 ? 0x165667B19E3779F9ull : 0);
}

}  // namespace

// Addresses of 16 bytes (or a pair of one of each family): one mix of the
// two hashed addresses and a multiply, not a division.
std::size_t WideHostPairShard(const IpAddress& a, const IpAddress& b, std::size_t workers) {
    if (workers <= 1) return 0;
    std::uint64_t ha = HashAddress(a);
    std::uint64_t hb = HashAddress(b);
    if (ha > hb) std::swap(ha, hb);
    const std::uint64_t pair = Mix(ha * 0xFF51AFD7ED558CCDull + hb);
    // The top 32 mixed bits times the count, over 2^32: an even share without a division.
    return static_cast<std::size_t>(((pair >> 32) * workers) >> 32);
}

}  // namespace ovahost

// Session identifiers: a pure, direction-free hash of the two endpoints.
#include "OvdIP_Common.h"

#include <bit>
#include <cstdint>
#include <utility>

namespace {

// One endpoint as 48 bits: address in the upper 32, port in the lower 16.
std::uint64_t PackEndpoint(std::int64_t address, std::int64_t port) {
    const auto a = static_cast<std::uint64_t>(address) & 0xFFFFFFFFu;
    const auto p = static_cast<std::uint64_t>(port) & 0xFFFFu;
    return (a << 16) | p;
}

// The splitmix64 finaliser: every input bit affects every output bit.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

extern "C" std::int64_t OvdIP_GenerateSessionID(std::int64_t address1, std::int64_t port1,
                                                std::int64_t address2, std::int64_t port2) {
    // Canonical order makes the identifier the same for both directions.
    std::uint64_t low = PackEndpoint(address1, port1);
    std::uint64_t high = PackEndpoint(address2, port2);
    if (high < low) std::swap(low, high);
    // Chained, not xor-ed: (A,B) and (B,A) are already equal, and a chain
    // keeps (A,A) and (B,B) apart where an xor would give both 0.
    return std::bit_cast<std::int64_t>(Mix(Mix(low) ^ high));
}

// Big-endian field reads over a checked window. Callers test the window's
// size before reading; these helpers only assemble the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ovahost {

using Bytes = std::span<const std::uint8_t>;

inline std::uint16_t ReadBe16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

inline std::uint32_t ReadBe32(Bytes b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

inline std::uint32_t ReadLe32(Bytes b, std::size_t at) {
    return (std::uint32_t{b[at + 3]} << 24) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 1]} << 8) | std::uint32_t{b[at]};
}

}  // namespace ovahost

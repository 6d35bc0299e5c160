// Helpers shared by the control-line classifier and the endpoint parsers:
// the token buffer size and the one decimal conversion of captured text.
#pragma once

#include <cstdint>
#include <limits>

#include "OvaAscii.h"

// Bytes of the token buffer for a file name or an endpoint, NUL included:
// a token is cut at kTokenBufferSize - 1 characters.
inline constexpr std::int32_t kTokenBufferSize = 200;

// atoi's rules on a counted window: leading C white space, an optional sign,
// decimal digits up to the first other character, 0 without digits. It stops
// at the window's end (captured text need not end with a NUL) and saturates
// at INT32_MIN / INT32_MAX instead of overflowing:
//   "(512 bytes)" after the '(' -> 512;  "99999999999" -> 2147483647.
inline std::int32_t BoundedAtoi(const char* text, std::int32_t length) {
    if (text == nullptr) return 0;
    std::int32_t i = 0;
    while (i < length && OvaIsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate the magnitude in 64 bits, capped just past the 32-bit range.
    constexpr std::int64_t kCap =
        static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    for (; i < length && OvaIsAsciiDigit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kCap) magnitude = kCap;
    }
    const std::int64_t result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(result);  // -kCap is exactly INT32_MIN
}

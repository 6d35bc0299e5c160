#include "output/ControlLine.h"

#include <bit>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "OvaAscii.h"

namespace ovahost {
namespace {

// The index of the first CR or LF, or the size when there is none: sixteen
// or eight bytes at a time where the lowest byte comes first in a word. The lowest
// flag of a word is exactly its first line end (the borrows only reach the
// bytes above it); a short rest is read again from overlapping loads of the
// message's own bytes, those before it already known to hold none.
std::size_t FirstLineEnd(std::string_view bytes) {
    const std::size_t size = bytes.size();
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
        const auto lineEnds = [](std::uint64_t w) {
            const std::uint64_t cr = w ^ ('\r' * kOnes);
            const std::uint64_t lf = w ^ ('\n' * kOnes);
            return (((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighBits;
        };
        const auto at = [](std::uint64_t flags) {
            return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
        };
        const char* s = bytes.data();
#if defined(__SSE2__)
        // Sixteen bytes at a time where the processor compares them at once.
        if (size >= 16) {
            const auto ends = [s](std::size_t from) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
                return static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
            };
            std::size_t from = 0;
            for (; from + 16 <= size; from += 16) {
                if (const unsigned flags = ends(from)) {
                    return from + static_cast<std::size_t>(std::countr_zero(flags));
                }
            }
            if (from == size) return size;
            const unsigned flags = ends(size - 16);
            return flags != 0 ? size - 16 + static_cast<std::size_t>(std::countr_zero(flags))
                              : size;
        }
#endif
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s + i, sizeof w);
            if (const std::uint64_t flags = lineEnds(w)) return i + at(flags);
        }
        if (i == size) return size;
        if (size >= 8) {
            std::uint64_t w;
            std::memcpy(&w, s + size - 8, sizeof w);
            const std::uint64_t flags = lineEnds(w);
            return flags != 0 ? size - 8 + at(flags) : size;
        }
        if (size >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, s, 4);
            std::memcpy(&tail, s + size - 4, 4);
            if (const std::uint64_t flags = lineEnds(head)) return at(flags);
            const std::uint64_t flags = lineEnds(tail);
            return flags != 0 ? size - 4 + at(flags) : size;
        }
    }
    std::size_t i = 0;
    while (i < size && !OvaIsLineEnd(bytes[i])) ++i;
    return i;
}

// "39 bytes)" at `i`: the digits, then ')' or blanks and "bytes" -> the count.
// `bytesWord` says which of the two closed it.
std::optional<ByteCount> CountAt(std::string_view text, std::size_t i, bool& bytesWord) {
    const std::size_t first = i;
    while (i < text.size() && text[i] == '0' && i + 1 < text.size() && OvaIsAsciiDigit(text[i + 1]))
        ++i;
    const std::size_t significant = i;
    while (i < text.size() && OvaIsAsciiDigit(text[i])) ++i;
    if (i == first) return std::nullopt;
    std::size_t close = i;
    bytesWord = false;
    if (close < text.size() && text[close] != ')') {
        std::size_t k = close;
        while (k < text.size() && OvaIsBlank(text[k])) ++k;
        constexpr std::string_view kWord = "BYTES";
        if (k == close || k + kWord.size() > text.size()) return std::nullopt;
        for (std::size_t j = 0; j < kWord.size(); ++j) {
            if (OvaAsciiUpper(text[k + j]) != kWord[j]) return std::nullopt;
        }
        close = k + kWord.size();
        if (close >= text.size() || text[close] != ')') return std::nullopt;
        bytesWord = true;
    } else if (close >= text.size()) {
        return std::nullopt;
    }
    ByteCount count;
    const std::string_view digits = text.substr(significant, i - significant);
    if (digits.size() > kMaxExactCountDigits + 1) {
        count.saturated = true;
    } else {
        for (const char c : digits) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            if (count.value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                count.saturated = true;
                break;
            }
            count.value = count.value * 10 + d;
        }
    }
    if (count.saturated) count.value = std::numeric_limits<std::uint64_t>::max();
    return count;
}

}  // namespace

// One pass over the message: the first line up to its line end, then the
// line ends after it (no '\n' comes before the first line's end).
ControlLine ReadControlLine(std::string_view bytes, bool fromServer) {
    ControlLine line;
    const std::size_t size = bytes.size();
    const std::size_t firstEnd = FirstLineEnd(bytes);
    std::size_t lines = 0;
    for (std::size_t i = firstEnd; i < size; ++i) lines += bytes[i] == '\n';
    if (size != 0 && bytes[size - 1] != '\n') ++lines;
    line.lines = lines;
    const std::string_view first = bytes.substr(0, firstEnd);
    if (fromServer && first.size() >= 3 && OvaIsAsciiDigit(first[0]) && OvaIsAsciiDigit(first[1]) &&
        OvaIsAsciiDigit(first[2]) && (first.size() == 3 || !OvaIsAsciiDigit(first[3]))) {
        line.isReply = true;
        line.code = (first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0');
        std::string_view rest = first.substr(3);
        if (!rest.empty() && (rest[0] == ' ' || rest[0] == '-')) rest.remove_prefix(1);
        line.text = rest;
        return line;
    }
    std::size_t verbEnd = 0;
    while (verbEnd < first.size() && !IsVerbSeparator(first[verbEnd])) ++verbEnd;
    line.verb = first.substr(0, verbEnd);
    std::size_t argument = verbEnd;
    while (argument < first.size() && IsVerbSeparator(first[argument])) ++argument;
    line.argument = first.substr(argument);
    return line;
}

std::optional<ByteCount> AnnouncedByteCount(std::string_view text) {
    std::optional<ByteCount> lastBytes;
    std::optional<ByteCount> lastBare;
    for (std::size_t open = text.find('('); open != std::string_view::npos;
         open = text.find('(', open + 1)) {
        bool bytesWord = false;
        if (const std::optional<ByteCount> count = CountAt(text, open + 1, bytesWord)) {
            (bytesWord ? lastBytes : lastBare) = count;
        }
    }
    return lastBytes ? lastBytes : lastBare;
}

}  // namespace ovahost

#include "output/ControlLine.h"

#include <bit>
#include <cstring>
#include <limits>

#include "OvaAscii.h"

namespace ovahost {
namespace {

// The index of the first CR or LF, or the size when there is none: eight
// bytes at a time where the lowest byte comes first in a word.
std::size_t FirstLineEnd(std::string_view bytes) {
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
        // The lowest flagged byte of these is exactly the first zero byte.
        const auto zeroBytes = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighBits; };
        for (; i + 8 <= size; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, bytes.data() + i, sizeof w);
            const std::uint64_t ends =
                zeroBytes(w ^ ('\r' * kOnes)) | zeroBytes(w ^ ('\n' * kOnes));
            if (ends != 0) return i + static_cast<std::size_t>(std::countr_zero(ends)) / 8;
        }
    }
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

// Text scanning over counted windows. Every loop is bounded by the window's
// count; nothing assumes a NUL after the window.
#include "OvdSharedCommon.h"

#include <cstring>

#include "OvaAscii.h"

namespace {

template <typename Equal>
bool StartsWith(const char* text, const char* pattern, std::int32_t length, Equal equal) {
    if (text == nullptr || pattern == nullptr || length < 0) return false;
    // One pass over the pattern, stopping at the first difference: the
    // classifier tries its patterns one after another, and most differ in
    // their first byte. A window that ends before the pattern does not match.
    for (std::int32_t i = 0; pattern[i] != '\0'; ++i) {
        if (i >= length || !equal(text[i], pattern[i])) return false;
    }
    return true;
}

bool HasWindow(const char* const* cursor, std::int32_t remaining) {
    return cursor != nullptr && *cursor != nullptr && remaining > 0;
}

// Offset of the first `ch` in the window, or -1.
std::int32_t OffsetOf(const char* text, std::int32_t remaining, char ch) {
    const void* hit =
        std::memchr(text, static_cast<unsigned char>(ch), static_cast<std::size_t>(remaining));
    return hit == nullptr ? -1 : static_cast<std::int32_t>(static_cast<const char*>(hit) - text);
}

void Advance(const char** cursor, std::int32_t& remaining, std::int32_t distance) {
    *cursor += distance;
    remaining -= distance;
}

}  // namespace

bool Find(const char* text, const char* pattern, std::int32_t length) {
    return StartsWith(text, pattern, length, [](char a, char b) { return a == b; });
}

bool FindNoCase(const char* text, const char* pattern, std::int32_t length) {
    return StartsWith(text, pattern, length,
                      [](char a, char b) { return OvaAsciiUpper(a) == OvaAsciiUpper(b); });
}

bool SeekChar(const char** cursor, std::int32_t& remaining, char ch) {
    if (!HasWindow(cursor, remaining)) return false;
    const std::int32_t offset = OffsetOf(*cursor, remaining, ch);
    if (offset < 0) return false;
    Advance(cursor, remaining, offset);
    return true;
}

bool SeekCharAfter(const char** cursor, std::int32_t& remaining, char ch) {
    if (!HasWindow(cursor, remaining)) return false;
    const std::int32_t offset = OffsetOf(*cursor, remaining, ch);
    if (offset < 0) return false;
    Advance(cursor, remaining, offset + 1);
    return true;
}

bool SeekCharAfterWhite(const char** cursor, std::int32_t& remaining) {
    if (!HasWindow(cursor, remaining)) return false;
    const char* text = *cursor;
    std::int32_t i = 0;
    while (i < remaining && !OvaIsBlank(text[i]) && !OvaIsLineEnd(text[i])) ++i;
    while (i < remaining && OvaIsBlank(text[i])) ++i;
    Advance(cursor, remaining, i);
    return remaining > 0 && !OvaIsLineEnd(**cursor);
}

bool SeekNumeric(const char** cursor, std::int32_t& remaining) {
    if (!HasWindow(cursor, remaining)) return false;
    const char* text = *cursor;
    for (std::int32_t i = 0; i < remaining; ++i) {
        if (OvaIsAsciiDigit(text[i])) {
            Advance(cursor, remaining, i);
            return true;
        }
    }
    return false;
}

bool CopySeparatedStr(const char** cursor, std::int32_t& remaining, char* out, std::int32_t outSize,
                      std::int32_t& outLength, bool toLineEnd, bool advance) {
    outLength = 0;
    if (out != nullptr && outSize > 0) out[0] = '\0';
    if (!HasWindow(cursor, remaining)) return false;

    const char* text = *cursor;
    std::int32_t tokenLength = 0;
    while (tokenLength < remaining) {
        const char ch = text[tokenLength];
        if (ch == '\0' || OvaIsLineEnd(ch) || (!toLineEnd && OvaIsBlank(ch))) break;
        ++tokenLength;
    }
    if (tokenLength == 0) return false;

    if (out != nullptr && outSize > 0) {
        const std::int32_t copied = tokenLength < outSize - 1 ? tokenLength : outSize - 1;
        std::memcpy(out, text, static_cast<std::size_t>(copied));
        out[copied] = '\0';
        outLength = copied;
    }
    if (advance) Advance(cursor, remaining, tokenLength);
    return true;
}

#include "output/ValueWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>

namespace ovahost {
namespace {

// GCC and Clang's 128-bit integer: time sums that no 64-bit type holds.
__extension__ using Int128 = __int128;

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil): exact for every year, no library call.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The reverse (civil_from_days), for days within the written years.
constexpr Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr std::int64_t kFirstWrittenDay = DaysFromCivil(kFirstWrittenYear, 1, 1);
constexpr std::int64_t kLastWrittenDay = DaysFromCivil(kLastWrittenYear, 12, 31);
static_assert(CivilFromDays(0).year == 1970 && CivilFromDays(kLastWrittenDay).day == 31);

void AppendDigits(std::string& out, unsigned value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
}

void AppendInt128(std::string& out, Int128 value) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char digits[48];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

// "2024-05-01T12:34:56" of a second that lies within the written years.
constexpr std::size_t kDateTimeLength = 19;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void AppendHexByte(std::string& out, unsigned char c) {
    const char escape[] = {'\\', 'x', kUpperHex[c >> 4], kUpperHex[c & 0x0F]};
    out.append(escape, sizeof escape);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// What each byte needs in a JSON string: kPlain goes out as it is, kEscape
// takes an escape (control bytes, '"', '\\'), kHigh starts a UTF-8 sequence
// or is written as \xHH.
enum : std::uint8_t { kPlain = 0, kEscape = 1, kHigh = 2 };
constexpr std::array<std::uint8_t, 256> MakeJsonClasses() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        t[c] = c < 0x20 || c == '"' || c == '\\' ? kEscape : c >= 0x80 ? kHigh : kPlain;
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> kJsonClass = MakeJsonClasses();

// True for the bytes that the text form writes as they are: 0x20 to 0x7E but
// '"' and '\\'.
constexpr std::array<bool, 256> MakeTextPlain() {
    std::array<bool, 256> t{};
    for (unsigned c = 0x20; c < 0x7F; ++c) t[c] = c != '"' && c != '\\';
    return t;
}
constexpr std::array<bool, 256> kTextPlain = MakeTextPlain();

// The index of the first byte at or after `i` that is not plain in JSON.
std::size_t NextJsonSpecial(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size() && kJsonClass[p[i]] == kPlain) ++i;
    return i;
}

// `length` bytes at the end of `out`, to be written through the pointer: one
// growth of the string for a value of several pieces.
char* Extend(std::string& out, std::size_t length) {
    const std::size_t at = out.size();
    out.append(length, '\0');
    return out.data() + at;
}

// The decimal digits of `value`, 1 to 3 of them, for the numbers of an address.
char* PutSmallDecimal(char* p, unsigned value) {
    if (value >= 100) {
        *p++ = static_cast<char>('0' + value / 100);
        value %= 100;
        *p++ = static_cast<char>('0' + value / 10);
        *p++ = static_cast<char>('0' + value % 10);
    } else if (value >= 10) {
        *p++ = static_cast<char>('0' + value / 10);
        *p++ = static_cast<char>('0' + value % 10);
    } else {
        *p++ = static_cast<char>('0' + value);
    }
    return p;
}

char* PutDigits(char* p, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

// Writes "2024-05-01T12:34:56" (kDateTimeLength bytes) of a second that lies
// within the written years. Messages come many to a second: the date and time
// of day are formatted once per second.
char* PutDateTime(char* p, std::int64_t seconds, std::int64_t days) {
    thread_local std::int64_t cachedSeconds = 0;
    thread_local bool cached = false;
    thread_local char prefix[kDateTimeLength];
    if (!cached || seconds != cachedSeconds) {
        const Civil date = CivilFromDays(days);
        const auto ofDay = static_cast<unsigned>(seconds - days * kSecondsPerDay);
        char* q = PutDigits(prefix, static_cast<unsigned>(date.year), 4);
        *q++ = '-';
        q = PutDigits(q, date.month, 2);
        *q++ = '-';
        q = PutDigits(q, date.day, 2);
        *q++ = 'T';
        q = PutDigits(q, ofDay / 3600, 2);
        *q++ = ':';
        q = PutDigits(q, ofDay / 60 % 60, 2);
        *q++ = ':';
        PutDigits(q, ofDay % 60, 2);
        cachedSeconds = seconds;
        cached = true;
    }
    std::memcpy(p, prefix, kDateTimeLength);
    return p + kDateTimeLength;
}

// Writes 2024-05-01T12:34:56.123456Z (kTimeLength bytes) and returns its end;
// null, writing nothing, for a time outside the written years.
constexpr std::size_t kTimeLength = kDateTimeLength + 8;
char* PutTime(char* p, std::int64_t seconds, std::int64_t microseconds) {
    std::int64_t wholeSeconds = seconds;
    std::int64_t fraction = microseconds;
    if (microseconds < 0 || microseconds >= kMicrosPerSecond) {
        // Carried into the seconds in 128 bits, where nothing overflows.
        const Int128 total = static_cast<Int128>(seconds) * kMicrosPerSecond + microseconds;
        Int128 whole = total / kMicrosPerSecond;
        Int128 rest = total % kMicrosPerSecond;
        if (rest < 0) {
            rest += kMicrosPerSecond;
            --whole;
        }
        if (whole < static_cast<Int128>(kFirstWrittenDay) * kSecondsPerDay ||
            whole >= static_cast<Int128>(kLastWrittenDay + 1) * kSecondsPerDay) {
            return nullptr;
        }
        wholeSeconds = static_cast<std::int64_t>(whole);
        fraction = static_cast<std::int64_t>(rest);
    } else if (wholeSeconds < kFirstWrittenDay * kSecondsPerDay ||
               wholeSeconds >= (kLastWrittenDay + 1) * kSecondsPerDay) {
        return nullptr;
    }
    p = PutDateTime(p, wholeSeconds, FloorDiv(wholeSeconds, kSecondsPerDay));
    *p++ = '.';
    p = PutDigits(p, static_cast<unsigned>(fraction), 6);
    *p++ = 'Z';
    return p;
}

// The longest text of an endpoint: "[" 39 characters of IPv6 "]:" 5 digits.
constexpr std::size_t kMaxEndpointLength = 48;

// 192.168.0.1:21 written at `p`; IPv6 through AppendEndpoint.
char* PutV4Endpoint(char* p, const Endpoint& endpoint) {
    const auto& b = endpoint.address.bytes;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i != 0) *p++ = '.';
        p = PutSmallDecimal(p, b[i]);
    }
    *p++ = ':';
    return std::to_chars(p, p + 5, endpoint.port).ptr;
}

// Writes `value` in upper-case hex, `digits` of them: 075BCD15
char* PutHex(char* p, std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = kUpperHex[value & 0xF];
        value >>= 4;
    }
    return p + digits;
}

}  // namespace

// Length of the valid UTF-8 sequence at `i` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when the byte there starts none.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return n;
}

void AppendAddress(std::string& out, const IpAddress& a) {
    if (!a.v6) {
        char text[16];
        char* p = text;
        for (std::size_t i = 0; i < 4; ++i) {
            if (i != 0) *p++ = '.';
            p = PutSmallDecimal(p, a.bytes[i]);
        }
        out.append(text, static_cast<std::size_t>(p - text));
        return;
    }
    // ::ffff:192.168.0.1 (RFC 5952 section 5)
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), a.bytes.begin())) {
        out += "::ffff:";
        for (std::size_t i = 12; i < 16; ++i) {
            if (i != 12) out += '.';
            AppendDecimal(out, std::uint64_t{a.bytes[i]});
        }
        return;
    }
    // Lower case, no leading zeros, the longest run of two or more zero
    // groups (the first of equal runs) as "::".
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (unsigned{a.bytes[2 * i]} << 8) | a.bytes[2 * i + 1];
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kLowerHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            i += bestLength - 1;
            continue;
        }
        if (i != 0 && out.back() != ':') out += ':';
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (groups[i] >> shift) & 0xF;
            if (leading && nibble == 0 && shift != 0) continue;
            leading = false;
            out += kLowerHex[nibble];
        }
    }
}

void AppendEndpoint(std::string& out, const Endpoint& endpoint) {
    if (!endpoint.address.v6) {
        char text[kMaxEndpointLength];
        out.append(text, static_cast<std::size_t>(PutV4Endpoint(text, endpoint) - text));
        return;
    }
    if (endpoint.address.v6) out += '[';
    AppendAddress(out, endpoint.address);
    if (endpoint.address.v6) out += ']';
    out += ':';
    AppendDecimal(out, std::uint64_t{endpoint.port});
}

void AppendTime(std::string& out, std::int64_t seconds, std::int64_t microseconds) {
    char text[kTimeLength];
    if (char* end = PutTime(text, seconds, microseconds)) {
        out.append(text, static_cast<std::size_t>(end - text));
        return;
    }
    // A capture's microsecond field may hold 10^6 or more (or, from a
    // writer's bug, less than 0): it carries into the seconds. In 128 bits
    // nothing here overflows.
    const Int128 total = static_cast<Int128>(seconds) * kMicrosPerSecond + microseconds;
    Int128 wholeSeconds = total / kMicrosPerSecond;
    Int128 fraction = total % kMicrosPerSecond;
    if (fraction < 0) {
        fraction += kMicrosPerSecond;
        --wholeSeconds;
    }
    out += kTimeOutOfRangeMarker;
    AppendInt128(out, wholeSeconds);
    out += '.';
    AppendDigits(out, static_cast<unsigned>(fraction), 6);
}

void AppendTime(std::string& out, const PacketMeta& meta) {
    AppendTime(out, meta.seconds, meta.microseconds);
}

void AppendDuration(std::string& out, const PacketMeta& from, const PacketMeta& to) {
    const Int128 micros = (static_cast<Int128>(to.seconds) - from.seconds) * kMicrosPerSecond +
                          (static_cast<Int128>(to.microseconds) - from.microseconds);
    const Int128 magnitude = micros < 0 ? -micros : micros;
    if (micros < 0) out += '-';
    AppendInt128(out, magnitude / kMicrosPerSecond);
    out += '.';
    AppendDigits(out, static_cast<unsigned>(magnitude % kMicrosPerSecond), 6);
}

double DurationSeconds(const PacketMeta& from, const PacketMeta& to) {
    const Int128 micros = (static_cast<Int128>(to.seconds) - from.seconds) * kMicrosPerSecond +
                          (static_cast<Int128>(to.microseconds) - from.microseconds);
    return static_cast<double>(micros) / static_cast<double>(kMicrosPerSecond);
}

void AppendDecimal(std::string& out, std::uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

void AppendDecimal(std::string& out, std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

void AppendHexId(std::string& out, std::uint64_t id) {
    char text[18] = {'0', 'x'};
    PutHex(text + 2, id, 16);
    out.append(text, sizeof text);
}

void AppendHex32(std::string& out, std::uint32_t value) {
    char text[10] = {'0', 'x'};
    PutHex(text + 2, value, 8);
    out.append(text, sizeof text);
}

void AppendTextReal(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    std::array<char, 32> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

void AppendJsonReal(std::string& out, double value) {
    // The JSON library's own form (null for NaN and infinities), so that a
    // line reads back and writes out again the same.
    out += nlohmann::json(value).dump();
}

void AppendTextQuoted(std::string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size() && kTextPlain[p[i]]) ++i;
    if (i == bytes.size()) {
        // Nothing to escape (most often): the quotes and the bytes in one growth.
        char* to = Extend(out, bytes.size() + 2);
        to[0] = '"';
        std::memcpy(to + 1, bytes.data(), bytes.size());
        to[bytes.size() + 1] = '"';
        return;
    }
    out.reserve(out.size() + bytes.size() + 8);
    out.append(1, '"');
    std::size_t plain = 0;  // start of the run of bytes that go out as they are
    for (; i < bytes.size(); ++i) {
        const unsigned char c = p[i];
        if (kTextPlain[c]) continue;
        out.append(bytes.data() + plain, i - plain);
        plain = i + 1;
        if (c == '"' || c == '\\') {
            const char escape[] = {'\\', static_cast<char>(c)};
            out.append(escape, sizeof escape);
        } else {
            AppendHexByte(out, c);
        }
    }
    out.append(bytes.data() + plain, bytes.size() - plain);
    out.append(1, '"');
}

void AppendJsonText(std::string& out, std::string_view bytes) {
    static constexpr char kLowerHex[] = "0123456789abcdef";
    std::size_t i = NextJsonSpecial(bytes, 0);
    if (i == bytes.size()) {
        // Nothing to escape (most often): the quotes and the bytes in one growth.
        char* to = Extend(out, bytes.size() + 2);
        to[0] = '"';
        std::memcpy(to + 1, bytes.data(), bytes.size());
        to[bytes.size() + 1] = '"';
        return;
    }
    out.reserve(out.size() + bytes.size() + 8);
    out.append(1, '"');
    std::size_t plain = 0;  // start of the run of bytes that go out as they are
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (kJsonClass[c] == kHigh) {
            if (const std::size_t n = Utf8SequenceLength(bytes, i); n != 0) {
                i = NextJsonSpecial(bytes, i + n);
                continue;
            }
        }
        out.append(bytes.data() + plain, i - plain);
        char escape[6] = {'\\'};
        std::size_t length = 2;
        switch (c) {
            case '\b':
                escape[1] = 'b';
                break;
            case '\t':
                escape[1] = 't';
                break;
            case '\n':
                escape[1] = 'n';
                break;
            case '\f':
                escape[1] = 'f';
                break;
            case '\r':
                escape[1] = 'r';
                break;
            case '"':
                escape[1] = '"';
                break;
            case '\\':
                // The reader's string holds "\\".
                escape[1] = '\\';
                escape[2] = '\\';
                escape[3] = '\\';
                length = 4;
                break;
            default:
                if (c < 0x80) {
                    escape[1] = 'u';
                    escape[2] = '0';
                    escape[3] = '0';
                    escape[4] = kLowerHex[c >> 4];
                    escape[5] = kLowerHex[c & 0x0F];
                    length = 6;
                } else {
                    // The reader's string holds the four characters \xHH.
                    escape[1] = '\\';
                    escape[2] = 'x';
                    escape[3] = kUpperHex[c >> 4];
                    escape[4] = kUpperHex[c & 0x0F];
                    length = 5;
                }
        }
        out.append(escape, length);
        plain = i + 1;
        i = NextJsonSpecial(bytes, plain);
    }
    out.append(bytes.data() + plain, bytes.size() - plain);
    out.append(1, '"');
}

std::string FormatEndpoint(const Endpoint& endpoint) {
    std::string text;
    AppendEndpoint(text, endpoint);
    return text;
}

std::string FormatTime(std::int64_t seconds, std::int64_t microseconds) {
    std::string text;
    AppendTime(text, seconds, microseconds);
    return text;
}

std::string QuoteText(std::string_view bytes) {
    std::string text;
    AppendTextQuoted(text, bytes);
    return text;
}

std::string JsonText(std::string_view bytes) {
    std::string text;
    AppendJsonText(text, bytes);
    return text;
}

// caf\xC3\xA9 -> the bytes; \\ -> one backslash.
namespace {
std::optional<std::string> ReadEscapes(std::string_view text, bool quotesEscaped) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (i + 1 >= text.size()) return std::nullopt;
        const char next = text[++i];
        if (next == '\\' || (quotesEscaped && next == '"')) {
            bytes += next;
        } else if (next == 'x' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}
}  // namespace

std::optional<std::string> ReadJsonText(std::string_view decoded) {
    return ReadEscapes(decoded, false);
}

std::optional<std::string> ReadQuotedText(std::string_view quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    return ReadEscapes(quoted.substr(1, quoted.size() - 2), true);
}

char* JsonObject::PutKey(char* to, std::string_view key) {
    if (key.size() > kMaxPlainKey) return nullptr;
    char* p = to;
    if (!first_) *p++ = ',';
    *p++ = '"';
    for (const char c : key) {
        if (kJsonClass[static_cast<unsigned char>(c)] != kPlain) return nullptr;
        *p++ = c;
    }
    *p++ = '"';
    *p++ = ':';
    first_ = false;
    return p;
}

std::string& JsonObject::Key(std::string_view key) {
    char text[kMaxPlainKey + 4];
    if (char* end = PutKey(text, key)) {
        out_.append(text, static_cast<std::size_t>(end - text));
        return out_;
    }
    if (!first_) out_.append(1, ',');
    first_ = false;
    AppendJsonText(out_, key);
    out_.append(1, ':');
    return out_;
}

// The key and a value of bounded length are put together on the stack and
// appended at once: most values of a line are these.
void JsonObject::Number(std::string_view key, std::uint64_t value) {
    char text[kMaxPlainKey + 4 + 24];
    char* p = PutKey(text, key);
    if (p == nullptr) return AppendDecimal(Key(key), value);
    p = std::to_chars(p, p + 24, value).ptr;
    out_.append(text, static_cast<std::size_t>(p - text));
}

void JsonObject::Number(std::string_view key, std::int64_t value) {
    char text[kMaxPlainKey + 4 + 24];
    char* p = PutKey(text, key);
    if (p == nullptr) return AppendDecimal(Key(key), value);
    p = std::to_chars(p, p + 24, value).ptr;
    out_.append(text, static_cast<std::size_t>(p - text));
}

void JsonObject::Real(std::string_view key, double value) { AppendJsonReal(Key(key), value); }

void JsonObject::Bool(std::string_view key, bool value) {
    Key(key).append(value ? std::string_view("true") : std::string_view("false"));
}

void JsonObject::Null(std::string_view key) { Key(key).append("null", 4); }

void JsonObject::Text(std::string_view key, std::string_view bytes) {
    AppendJsonText(Key(key), bytes);
}

// Endpoints, times and identifiers hold nothing that JSON escapes.
void JsonObject::Endpoint(std::string_view key, const ovahost::Endpoint& endpoint) {
    char text[kMaxPlainKey + 4 + kMaxEndpointLength + 2];
    char* p = endpoint.address.v6 ? nullptr : PutKey(text, key);
    if (p == nullptr) {
        std::string& out = Key(key);
        out.append(1, '"');
        AppendEndpoint(out, endpoint);
        out.append(1, '"');
        return;
    }
    *p++ = '"';
    p = PutV4Endpoint(p, endpoint);
    *p++ = '"';
    out_.append(text, static_cast<std::size_t>(p - text));
}

void JsonObject::Time(std::string_view key, const PacketMeta& meta) {
    char text[kMaxPlainKey + 4 + kTimeLength + 2];
    const bool wasFirst = first_;
    if (char* p = PutKey(text, key)) {
        *p++ = '"';
        if (char* end = PutTime(p, meta.seconds, meta.microseconds)) {
            *end++ = '"';
            out_.append(text, static_cast<std::size_t>(end - text));
            return;
        }
        first_ = wasFirst;  // out of range: written below instead
    }
    std::string& out = Key(key);
    out.append(1, '"');
    AppendTime(out, meta);
    out.append(1, '"');
}

}  // namespace ovahost

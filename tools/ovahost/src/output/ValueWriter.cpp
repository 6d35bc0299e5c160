#include "output/ValueWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

constexpr std::int64_t kFirstWrittenSecond = kFirstWrittenDay * kSecondsPerDay;
constexpr std::int64_t kEndOfWrittenSeconds = (kLastWrittenDay + 1) * kSecondsPerDay;

// "00" "01" ... "99": two digits at a time.
constexpr std::array<char, 200> MakeDigitPairs() {
    std::array<char, 200> t{};
    for (unsigned i = 0; i < 100; ++i) {
        t[2 * i] = static_cast<char>('0' + i / 10);
        t[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}
constexpr std::array<char, 200> kDigitPairs = MakeDigitPairs();

char* PutTwoDigits(char* p, unsigned value) {
    std::memcpy(p, &kDigitPairs[2 * value], 2);
    return p + 2;
}

// `value` in exactly `width` digits, leading zeros kept: 000042
char* PutDigits(char* p, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

// The six digits of the microseconds, below 10^6.
char* PutMicroseconds(char* p, unsigned value) {
    p = PutTwoDigits(p, value / 10000);
    p = PutTwoDigits(p, value / 100 % 100);
    return PutTwoDigits(p, value % 100);
}

char* PutInt128(char* p, Int128 value) {
    if (value < 0) {
        *p++ = '-';
        value = -value;
    }
    char digits[48];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    while (n > 0) *p++ = digits[--n];
    return p;
}

// "2024-05-01T12:34:56" of a second that lies within the written years.
constexpr std::size_t kDateTimeLength = 19;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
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

// Eight bytes at a time for the runs of plain bytes. Each mask flags the
// high bit of the bytes that a form escapes; where the first byte of a word
// comes first in memory (little-endian), its lowest flag is exactly the first
// such byte (the borrows of the subtractions only reach the bytes above it).
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t ZeroBytes(std::uint64_t w) { return (w - kOnes) & ~w & kHighBits; }
// Bytes below 0x20 or from 0x80 on, '"' and '\\'.
constexpr std::uint64_t JsonSpecialMask(std::uint64_t w) {
    return (w & kHighBits) | ((w - 0x20 * kOnes) & ~w & kHighBits) | ZeroBytes(w ^ ('"' * kOnes)) |
           ZeroBytes(w ^ ('\\' * kOnes));
}
// The same and 0x7F, for the text form.
constexpr std::uint64_t TextSpecialMask(std::uint64_t w) {
    return JsonSpecialMask(w) | ZeroBytes(w ^ (0x7F * kOnes));
}
constexpr bool kWordsLittleEndian = std::endian::native == std::endian::little;
static_assert(JsonSpecialMask(0x2020202020202020ULL) == 0 &&
              JsonSpecialMask(0x7F7E7D5D5B232120ULL) == 0);
static_assert(std::countr_zero(JsonSpecialMask(0x2020202020201F20ULL)) == 15 &&
              std::countr_zero(JsonSpecialMask(0x2020202020202220ULL)) == 15 &&
              std::countr_zero(JsonSpecialMask(0x205C2020201F2020ULL)) == 23 &&
              std::countr_zero(JsonSpecialMask(0x0080202020202020ULL)) == 55);
static_assert(TextSpecialMask(0x7E7E7E7E7E7E7E7EULL) == 0 &&
              std::countr_zero(TextSpecialMask(0x7E7E7E7E7E7E7F7EULL)) == 15);

std::uint64_t Load8(const unsigned char* s) {
    std::uint64_t w;
    std::memcpy(&w, s, sizeof w);
    return w;
}

// Copies the `count` (1 to 7) bytes at `s` to `p` when the mask flags none of
// them, from overlapping loads of the bytes themselves; false, copying
// nothing, when it flags one.
template <typename Mask>
bool CopyShortPlain(char* p, const unsigned char* s, std::size_t count, Mask mask) {
    if (count >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + count - 4, 4);
        if (mask(head | (std::uint64_t{tail} << 32)) != 0) return false;
        std::memcpy(p, &head, 4);
        std::memcpy(p + count - 4, &tail, 4);
        return true;
    }
    if (count >= 2) {
        std::uint16_t head, tail;
        std::memcpy(&head, s, 2);
        std::memcpy(&tail, s + count - 2, 2);
        // The other four bytes blanks, which no form escapes.
        const std::uint64_t w = head | (std::uint64_t{tail} << 16) | (0x20202020ULL << 32);
        if (mask(w) != 0) return false;
        std::memcpy(p, &head, 2);
        std::memcpy(p + count - 2, &tail, 2);
        return true;
    }
    if (mask(s[0] | (0x20202020202020ULL << 8)) != 0) return false;
    *p = static_cast<char>(s[0]);
    return true;
}

#if defined(__SSE2__)
// The flags of the bytes of `v` that JsonSpecialMask flags (with 0x7F, those
// of TextSpecialMask), one bit per byte.
template <bool kText>
unsigned SpecialBytes16(__m128i v) {
    // A signed compare: the bytes below 0x20 and those from 0x80 on.
    __m128i m = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    if constexpr (kText) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// CopyPlain of 16 bytes or more, sixteen at a time.
template <bool kText>
bool CopyPlain16(char* p, const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (SpecialBytes16<kText>(v) != 0) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    }
    if (i == n) return true;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
    if (SpecialBytes16<kText>(v) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 16), v);
    return true;
}
#endif

// Copies `bytes` to `p` when the form (kText: PutTextQuoted's, else JSON's)
// escapes none of them, sixteen or eight at a time (the last block read again
// from where it overlaps); false otherwise, having written some of them.
template <bool kText>
bool CopyPlain(char* p, std::string_view bytes) {
    const auto mask = [](std::uint64_t w) {
        return kText ? TextSpecialMask(w) : JsonSpecialMask(w);
    };
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (n < 8) return n == 0 || CopyShortPlain(p, s, n, mask);
#if defined(__SSE2__)
    if (n >= 16) return CopyPlain16<kText>(p, s, n);
#endif
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = Load8(s + i);
        if (mask(w) != 0) return false;
        std::memcpy(p + i, &w, sizeof w);
    }
    if (i == n) return true;
    const std::uint64_t w = Load8(s + n - 8);
    if (mask(w) != 0) return false;
    std::memcpy(p + n - 8, &w, sizeof w);
    return true;
}

// Writes `bytes` between double quotes: the runs of bytes that `mask` does
// not flag as they are, each flagged byte by `special(p, i)`, which writes
// what the byte at i (and maybe some after it) becomes and returns the new
// position and whether those bytes went out as they are.
struct Step {
    char* p;
    std::size_t i;
    bool same;
};
template <typename Mask, typename Special>
char* PutQuoted(char* p, std::string_view bytes, Mask mask, Special special) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // From here on, every byte went out as it is: the last eight bytes can
    // be read again and written over what they already wrote.
    std::size_t same = 0;
    *p++ = '"';
    while (i < n) {
        if constexpr (kWordsLittleEndian) {
            std::size_t plain = 0;  // bytes at i that go out as they are
            if (i + 8 <= n) {
                // Written whole: the bytes after the first flagged one are
                // written over.
                const std::uint64_t w = Load8(s + i);
                std::memcpy(p, &w, sizeof w);
                const std::uint64_t m = mask(w);
                plain = m == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(m)) / 8;
            } else if (n >= 8 && n - 8 >= same) {
                const std::size_t back = i - (n - 8);  // 1 to 7, already written
                const std::uint64_t w = Load8(s + n - 8);
                std::memcpy(p - back, &w, sizeof w);
                const std::uint64_t m = mask(w) >> (8 * back);
                plain = m == 0 ? n - i : static_cast<std::size_t>(std::countr_zero(m)) / 8;
            } else if (CopyShortPlain(p, s + i, n - i, mask)) {
                plain = n - i;
            }
            i += plain;
            p += plain;
            if (i == n) break;
        }
        const Step step = special(p, i);
        p = step.p;
        i = step.i;
        if (!step.same) same = i;
    }
    *p++ = '"';
    return p;
}

// Writes "2024-05-01T12:34:56" (kDateTimeLength bytes) of a second that lies
// within the written years; null, writing nothing, for another. Messages come
// many to a second: the date and time of day are formatted once per second.
char* PutDateTime(char* p, std::int64_t seconds) {
    thread_local std::int64_t cachedSeconds = 0;
    thread_local bool cached = false;
    thread_local char prefix[kDateTimeLength];
    if (!cached || seconds != cachedSeconds) {
        if (seconds < kFirstWrittenSecond || seconds >= kEndOfWrittenSeconds) return nullptr;
        const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
        const Civil date = CivilFromDays(days);
        const auto ofDay = static_cast<unsigned>(seconds - days * kSecondsPerDay);
        char* q = PutDigits(prefix, static_cast<unsigned>(date.year), 4);
        *q++ = '-';
        q = PutTwoDigits(q, date.month);
        *q++ = '-';
        q = PutTwoDigits(q, date.day);
        *q++ = 'T';
        q = PutTwoDigits(q, ofDay / 3600);
        *q++ = ':';
        q = PutTwoDigits(q, ofDay / 60 % 60);
        *q++ = ':';
        PutTwoDigits(q, ofDay % 60);
        cachedSeconds = seconds;
        cached = true;
    }
    std::memcpy(p, prefix, kDateTimeLength);
    return p + kDateTimeLength;
}

// The whole seconds and the microseconds of a time whose microsecond field
// may hold 10^6 or more (or, from a writer's bug, less than 0): it carries
// into the seconds. In 128 bits nothing here overflows.
struct CarriedTime {
    Int128 seconds;
    unsigned microseconds;
};
CarriedTime Carry(std::int64_t seconds, std::int64_t microseconds) {
    const Int128 total = static_cast<Int128>(seconds) * kMicrosPerSecond + microseconds;
    Int128 whole = total / kMicrosPerSecond;
    Int128 rest = total % kMicrosPerSecond;
    if (rest < 0) {
        rest += kMicrosPerSecond;
        --whole;
    }
    return {whole, static_cast<unsigned>(rest)};
}

// Writes 2024-05-01T12:34:56.123456Z and returns its end; null, writing
// nothing, for a time outside the written years.
char* PutWrittenTime(char* p, std::int64_t seconds, std::int64_t microseconds) {
    if (microseconds < 0 || microseconds >= kMicrosPerSecond) [[unlikely]] {
        const CarriedTime t = Carry(seconds, microseconds);
        if (t.seconds < kFirstWrittenSecond || t.seconds >= kEndOfWrittenSeconds) return nullptr;
        seconds = static_cast<std::int64_t>(t.seconds);
        microseconds = t.microseconds;
    }
    p = PutDateTime(p, seconds);
    if (p == nullptr) return nullptr;
    *p++ = '.';
    p = PutMicroseconds(p, static_cast<unsigned>(microseconds));
    *p++ = 'Z';
    return p;
}

// The digits of each byte value, and their count in the fourth byte: the
// numbers of an IPv4 address are copied four bytes at a time.
constexpr std::array<std::array<char, 4>, 256> MakeOctetTexts() {
    std::array<std::array<char, 4>, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        char* p = t[b].data();
        if (b >= 100) *p++ = static_cast<char>('0' + b / 100);
        if (b >= 10) *p++ = static_cast<char>('0' + b / 10 % 10);
        *p++ = static_cast<char>('0' + b % 10);
        t[b][3] = static_cast<char>(p - t[b].data());
    }
    return t;
}
constexpr std::array<std::array<char, 4>, 256> kOctetTexts = MakeOctetTexts();

// The digits of `b` and the byte after them (written over next).
char* PutOctet(char* p, std::uint8_t b) {
    std::memcpy(p, kOctetTexts[b].data(), 4);
    return p + kOctetTexts[b][3];
}

// 192.168.0.1; the byte after it is written over too.
char* PutV4Address(char* p, const IpAddress& address) {
    const auto& b = address.bytes;
    p = PutOctet(p, b[0]);
    *p++ = '.';
    p = PutOctet(p, b[1]);
    *p++ = '.';
    p = PutOctet(p, b[2]);
    *p++ = '.';
    return PutOctet(p, b[3]);
}

// A port's 1 to 5 digits.
char* PutPort(char* p, unsigned port) {
    if (port < 100) return PutDecimal(p, std::uint64_t{port});
    if (port >= 10000) {
        *p++ = static_cast<char>('0' + port / 10000);
        port %= 10000;
        p = PutTwoDigits(p, port / 100);
    } else if (port >= 1000) {
        p = PutTwoDigits(p, port / 100);
    } else {
        *p++ = static_cast<char>('0' + port / 100);
    }
    return PutTwoDigits(p, port % 100);
}

// Writes `value` in upper-case hex, `digits` of them: 075BCD15
char* PutHex(char* p, std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = kUpperHex[value & 0xF];
        value >>= 4;
    }
    return p + digits;
}

// Appends what `put` writes, at most `bound` bytes: on the stack for short
// values, in the string itself for long ones.
template <typename Put>
void AppendPut(std::string& out, std::size_t bound, Put put) {
    constexpr std::size_t kOnStack = 256;
    if (bound <= kOnStack) {
        char text[kOnStack];
        out.append(text, static_cast<std::size_t>(put(text) - text));
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + bound);
    const char* end = put(out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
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

namespace {

// The digits of `value` written backwards from `end`, two at a time.
template <typename Unsigned>
void PutDigitsBefore(char* end, Unsigned value) {
    char* q = end;
    while (value >= 100) {
        q -= 2;
        PutTwoDigits(q, static_cast<unsigned>(value % 100));
        value /= 100;
    }
    if (value >= 10) {
        PutTwoDigits(q - 2, static_cast<unsigned>(value));
    } else {
        q[-1] = static_cast<char>('0' + value);
    }
}

}  // namespace

// The digits are written from the end, two at a time, after counting them.
char* PutLongDecimal(char* p, std::uint64_t value) {
    static constexpr std::uint64_t kPowersOf10[] = {1ULL,
                                                    10ULL,
                                                    100ULL,
                                                    1000ULL,
                                                    10000ULL,
                                                    100000ULL,
                                                    1000000ULL,
                                                    10000000ULL,
                                                    100000000ULL,
                                                    1000000000ULL,
                                                    10000000000ULL,
                                                    100000000000ULL,
                                                    1000000000000ULL,
                                                    10000000000000ULL,
                                                    100000000000000ULL,
                                                    1000000000000000ULL,
                                                    10000000000000000ULL,
                                                    100000000000000000ULL,
                                                    1000000000000000000ULL,
                                                    10000000000000000000ULL};
    // floor(log10(value)) from the bit length: 1233 / 4096 is just above log10(2).
    const int bits = std::bit_width(value | 1);
    const int log = ((bits * 1233) >> 12) - (value < kPowersOf10[(bits * 1233) >> 12] ? 1 : 0);
    char* const end = p + log + 1;
    // In 32 bits where the value fits (frame numbers): cheaper divisions.
    if (value <= UINT32_MAX) {
        PutDigitsBefore(end, static_cast<std::uint32_t>(value));
    } else {
        PutDigitsBefore(end, value);
    }
    return end;
}

char* LineBuffer::Grow(char* p, std::size_t more) {
    const auto used = static_cast<std::size_t>(p - storage_.data());
    storage_.resize(std::max(used + more, 2 * storage_.size()));
    return storage_.data() + used;
}

char* PutAddress(char* p, const IpAddress& a) {
    if (!a.v6) return PutV4Address(p, a);
    // ::ffff:192.168.0.1 (RFC 5952 section 5)
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), a.bytes.begin())) {
        p = PutLiteral(p, "::ffff:");
        for (std::size_t i = 12; i < 16; ++i) {
            if (i != 12) *p++ = '.';
            p = PutOctet(p, a.bytes[i]);  // within the bound: 22 bytes at most
        }
        return p;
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
            p = PutLiteral(p, "::");
            i += bestLength - 1;
            continue;
        }
        // After a group, not after the "::".
        if (i != 0 && p[-1] != ':') *p++ = ':';
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (groups[i] >> shift) & 0xF;
            if (leading && nibble == 0 && shift != 0) continue;
            leading = false;
            *p++ = kLowerHex[nibble];
        }
    }
    return p;
}

char* PutEndpoint(char* p, const Endpoint& endpoint) {
    if (!endpoint.address.v6) {
        p = PutV4Address(p, endpoint.address);
    } else {
        *p++ = '[';
        p = PutAddress(p, endpoint.address);
        *p++ = ']';
    }
    *p++ = ':';
    return PutPort(p, endpoint.port);
}

char* PutTime(char* p, std::int64_t seconds, std::int64_t microseconds) {
    if (char* end = PutWrittenTime(p, seconds, microseconds)) return end;
    const CarriedTime t = Carry(seconds, microseconds);
    *p++ = kTimeOutOfRangeMarker;
    p = PutInt128(p, t.seconds);
    *p++ = '.';
    return PutMicroseconds(p, t.microseconds);
}

char* PutHexId(char* p, std::uint64_t id) {
    p = PutLiteral(p, "0x");
    return PutHex(p, id, 16);
}

char* PutHex32(char* p, std::uint32_t value) {
    p = PutLiteral(p, "0x");
    return PutHex(p, value, 8);
}

namespace {

// The texts that hold bytes to escape, the long way (not inlined: the short
// way keeps a small frame).
[[gnu::noinline]] char* PutQuotedText(char* p, std::string_view bytes) {
    return PutQuoted(
        p, bytes, [](std::uint64_t w) { return TextSpecialMask(w); },
        [&](char* to, std::size_t i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (kTextPlain[c]) {
                *to++ = static_cast<char>(c);
                return Step{to, i + 1, true};
            }
            if (c == '"' || c == '\\') {
                *to++ = '\\';
                *to++ = static_cast<char>(c);
            } else {
                *to++ = '\\';
                *to++ = 'x';
                *to++ = kUpperHex[c >> 4];
                *to++ = kUpperHex[c & 0x0F];
            }
            return Step{to, i + 1, false};
        });
}

[[gnu::noinline]] char* PutQuotedJson(char* p, std::string_view bytes) {
    return PutQuoted(
        p, bytes, [](std::uint64_t w) { return JsonSpecialMask(w); },
        [&](char* to, std::size_t i) {
            static constexpr char kLowerHex[] = "0123456789abcdef";
            const auto c = static_cast<unsigned char>(bytes[i]);
            const std::uint8_t kind = kJsonClass[c];
            if (kind == kPlain) {
                *to++ = static_cast<char>(c);
                return Step{to, i + 1, true};
            }
            if (kind == kHigh) {
                if (const std::size_t length = Utf8SequenceLength(bytes, i); length != 0) {
                    std::memcpy(to, bytes.data() + i, length);
                    return Step{to + length, i + length, true};
                }
            }
            *to++ = '\\';
            switch (c) {
                case '\b':
                    *to++ = 'b';
                    break;
                case '\t':
                    *to++ = 't';
                    break;
                case '\n':
                    *to++ = 'n';
                    break;
                case '\f':
                    *to++ = 'f';
                    break;
                case '\r':
                    *to++ = 'r';
                    break;
                case '"':
                    *to++ = '"';
                    break;
                case '\\':
                    // The reader's string holds "\\".
                    to = PutLiteral(to, "\\\\\\");
                    break;
                default:
                    if (c < 0x80) {
                        to = PutLiteral(to, "u00");
                        *to++ = kLowerHex[c >> 4];
                        *to++ = kLowerHex[c & 0x0F];
                    } else {
                        // The reader's string holds the four characters \xHH.
                        to = PutLiteral(to, "\\x");
                        *to++ = kUpperHex[c >> 4];
                        *to++ = kUpperHex[c & 0x0F];
                    }
            }
            return Step{to, i + 1, false};
        });
}

}  // namespace

// Most texts hold nothing to escape: checked and copied at once, and written
// again the long way only when they do.
char* PutTextQuoted(char* p, std::string_view bytes) {
    if (CopyPlain<true>(p + 1, bytes)) {
        *p = '"';
        p += 1 + bytes.size();
        *p++ = '"';
        return p;
    }
    return PutQuotedText(p, bytes);
}

char* PutJsonText(char* p, std::string_view bytes) {
    if (CopyPlain<false>(p + 1, bytes)) {
        *p = '"';
        p += 1 + bytes.size();
        *p++ = '"';
        return p;
    }
    return PutQuotedJson(p, bytes);
}

void AppendAddress(std::string& out, const IpAddress& address) {
    AppendPut(out, kMaxAddressLength, [&](char* p) { return PutAddress(p, address); });
}

void AppendEndpoint(std::string& out, const Endpoint& endpoint) {
    AppendPut(out, kMaxEndpointLength, [&](char* p) { return PutEndpoint(p, endpoint); });
}

void AppendTime(std::string& out, std::int64_t seconds, std::int64_t microseconds) {
    AppendPut(out, kMaxTimeLength, [&](char* p) { return PutTime(p, seconds, microseconds); });
}

void AppendTime(std::string& out, const PacketMeta& meta) {
    AppendTime(out, meta.seconds, meta.microseconds);
}

void AppendDuration(std::string& out, const PacketMeta& from, const PacketMeta& to) {
    const Int128 micros = (static_cast<Int128>(to.seconds) - from.seconds) * kMicrosPerSecond +
                          (static_cast<Int128>(to.microseconds) - from.microseconds);
    const Int128 magnitude = micros < 0 ? -micros : micros;
    AppendPut(out, 64, [&](char* p) {
        if (micros < 0) *p++ = '-';
        p = PutInt128(p, magnitude / kMicrosPerSecond);
        *p++ = '.';
        return PutMicroseconds(p, static_cast<unsigned>(magnitude % kMicrosPerSecond));
    });
}

double DurationSeconds(const PacketMeta& from, const PacketMeta& to) {
    const Int128 micros = (static_cast<Int128>(to.seconds) - from.seconds) * kMicrosPerSecond +
                          (static_cast<Int128>(to.microseconds) - from.microseconds);
    return static_cast<double>(micros) / static_cast<double>(kMicrosPerSecond);
}

void AppendDecimal(std::string& out, std::uint64_t value) {
    AppendPut(out, kMaxDecimalLength, [&](char* p) { return PutDecimal(p, value); });
}

void AppendDecimal(std::string& out, std::int64_t value) {
    AppendPut(out, kMaxDecimalLength, [&](char* p) { return PutDecimal(p, value); });
}

void AppendHexId(std::string& out, std::uint64_t id) {
    AppendPut(out, kHexIdLength, [&](char* p) { return PutHexId(p, id); });
}

void AppendHex32(std::string& out, std::uint32_t value) {
    AppendPut(out, kHex32Length, [&](char* p) { return PutHex32(p, value); });
}

char* PutTextReal(char* p, double value) {
    if (std::isnan(value)) return PutLiteral(p, "nan");
    if (std::isinf(value)) return value < 0 ? PutLiteral(p, "-inf") : PutLiteral(p, "inf");
    return std::to_chars(p, p + kMaxJsonRealLength, value).ptr;
}

void AppendTextReal(std::string& out, double value) {
    AppendPut(out, kMaxJsonRealLength, [&](char* p) { return PutTextReal(p, value); });
}

// The JSON library's own form (null for NaN and infinities), so that a line
// reads back and writes out again the same: its writer's own conversion, as
// it writes a number (json(value).dump() without the tree and the string).
char* PutJsonReal(char* p, double value) {
    if (!std::isfinite(value)) return PutLiteral(p, "null");
    return nlohmann::detail::to_chars(p, p + kMaxJsonRealLength, value);
}

void AppendJsonReal(std::string& out, double value) {
    AppendPut(out, kMaxJsonRealLength, [&](char* p) { return PutJsonReal(p, value); });
}

void AppendTextQuoted(std::string& out, std::string_view bytes) {
    AppendPut(out, QuotedTextBound(bytes.size()), [&](char* p) { return PutTextQuoted(p, bytes); });
}

void AppendJsonText(std::string& out, std::string_view bytes) {
    AppendPut(out, JsonTextBound(bytes.size()), [&](char* p) { return PutJsonText(p, bytes); });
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
    if (!CopyPlain<false>(p, key)) return nullptr;
    p += key.size();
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

// The key and a value of up to `bound` bytes are put together on the stack
// and appended at once (most members); a key to escape or a long value goes
// out through Key.
template <typename Put>
void JsonObject::Member(std::string_view key, std::size_t bound, Put put) {
    constexpr std::size_t kOnStack = 320;
    if (bound <= kOnStack - (kMaxPlainKey + 4)) {
        char text[kOnStack];
        if (char* p = PutKey(text, key)) {
            p = put(p);
            out_.append(text, static_cast<std::size_t>(p - text));
            return;
        }
    }
    AppendPut(Key(key), bound, put);
}

void JsonObject::Number(std::string_view key, std::uint64_t value) {
    Member(key, kMaxDecimalLength, [&](char* p) { return PutDecimal(p, value); });
}

void JsonObject::Number(std::string_view key, std::int64_t value) {
    Member(key, kMaxDecimalLength, [&](char* p) { return PutDecimal(p, value); });
}

void JsonObject::Real(std::string_view key, double value) {
    Member(key, kMaxJsonRealLength, [&](char* p) { return PutJsonReal(p, value); });
}

void JsonObject::Bool(std::string_view key, bool value) {
    Member(key, 5, [&](char* p) { return value ? PutLiteral(p, "true") : PutLiteral(p, "false"); });
}

void JsonObject::Null(std::string_view key) {
    Member(key, 4, [](char* p) { return PutLiteral(p, "null"); });
}

void JsonObject::Text(std::string_view key, std::string_view bytes) {
    Member(key, JsonTextBound(bytes.size()), [&](char* p) { return PutJsonText(p, bytes); });
}

// Endpoints, times and identifiers hold nothing that JSON escapes.
void JsonObject::Endpoint(std::string_view key, const ovahost::Endpoint& endpoint) {
    Member(key, kMaxEndpointLength + 2, [&](char* p) {
        *p++ = '"';
        p = PutEndpoint(p, endpoint);
        *p++ = '"';
        return p;
    });
}

void JsonObject::Time(std::string_view key, const PacketMeta& meta) {
    Member(key, kMaxTimeLength + 2, [&](char* p) {
        *p++ = '"';
        p = PutTime(p, meta.seconds, meta.microseconds);
        *p++ = '"';
        return p;
    });
}

}  // namespace ovahost

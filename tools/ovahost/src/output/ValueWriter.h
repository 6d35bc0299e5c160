// One way to write every value that ovahost prints, used by every output
// (messages, --transfers, --extract records, sessions, the summary): each
// value has one text form and one JSON form, and the two read back to the
// same bytes.
//
//   endpoint    192.168.0.1:21   [2001:db8::1]:21   [::ffff:192.168.0.1]:21
//               (RFC 5952 for IPv6; an IPv4-mapped address ends in dotted
//               decimal; the same in text and JSON)
//   time        2024-05-01T12:34:56.123456Z (UTC; microseconds of 10^6 or
//               more carry into the seconds). A time outside the years 0000
//               to 9999 is written as the marker @SECONDS.MICROSECONDS
//               (seconds since 1970, e.g. @-99999999999.000000).
//   duration    1.250000 (seconds, six decimals; negative when the clock of
//               the capture went back); in JSON a number of seconds, 1.25
//   identifier  0x00000000075BCD15 (64 bits, upper-case hex; a string in JSON)
//   number      decimal; a real in its shortest round-trip form (in JSON the
//               JSON library's), NaN and infinities as nan/inf in text and
//               null in JSON
//   text        captured bytes (names, arguments, reply text):
//               text:  "report (1).pdf" between double quotes; '"' and '\'
//                      as \" and \\; every byte below 0x20, 0x7F and every
//                      byte from 0x80 as \xHH (upper-case hex), so nothing
//                      captured can move the cursor or turn text around on
//                      a terminal.
//               JSON:  valid UTF-8 passes through as UTF-8; bytes below
//                      0x20 take JSON's escapes (\n, \u001b ...); a
//                      byte that is not part of valid UTF-8 is written as the
//                      four characters \xHH, and a backslash as two
//                      backslashes, so that in the string a reader gets, a
//                      backslash always starts one of these two escapes. Read
//                      back with ReadJsonText.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "TcpSegment.h"

namespace ovahost {

// The range of years a time is written in; outside it, the marker.
inline constexpr std::int64_t kFirstWrittenYear = 0;
inline constexpr std::int64_t kLastWrittenYear = 9999;
inline constexpr char kTimeOutOfRangeMarker = '@';

// 192.168.0.1, 2001:db8::1, ::ffff:192.168.0.1
void AppendAddress(std::string& out, const IpAddress& address);
// 192.168.0.1:21, [2001:db8::1]:21
void AppendEndpoint(std::string& out, const Endpoint& endpoint);
// 2024-05-01T12:34:56.123456Z, or @SECONDS.MICROSECONDS out of range.
void AppendTime(std::string& out, std::int64_t seconds, std::int64_t microseconds);
void AppendTime(std::string& out, const PacketMeta& meta);
// The time from `from` to `to`, in seconds: 1.250000
void AppendDuration(std::string& out, const PacketMeta& from, const PacketMeta& to);
// The same as a number, for JSON (exact to the microsecond below 2^53 of them).
double DurationSeconds(const PacketMeta& from, const PacketMeta& to);
void AppendDecimal(std::string& out, std::uint64_t value);
void AppendDecimal(std::string& out, std::int64_t value);
// 0x00000000075BCD15
void AppendHexId(std::string& out, std::uint64_t id);
// 0x80004005, for status codes
void AppendHex32(std::string& out, std::uint32_t value);
// Shortest form that reads back as the same double; nan, inf, -inf.
void AppendTextReal(std::string& out, double value);

// Captured bytes in their text form, with the quotes: "caf\xC3\xA9.txt"
void AppendTextQuoted(std::string& out, std::string_view bytes);
// Captured bytes as a JSON string, with the quotes: "café.txt", "a\\x80b"
void AppendJsonText(std::string& out, std::string_view bytes);
// A real as JSON: its shortest form, null for NaN and infinities.
void AppendJsonReal(std::string& out, double value);

// The same forms as strings.
std::string FormatEndpoint(const Endpoint& endpoint);
std::string FormatTime(std::int64_t seconds, std::int64_t microseconds);
std::string QuoteText(std::string_view bytes);
std::string JsonText(std::string_view bytes);

// The captured bytes back from the string a JSON reader gives for a value
// that AppendJsonText wrote (the reverse of its \xHH and \\ escapes); empty
// when it holds another escape.
std::optional<std::string> ReadJsonText(std::string_view decoded);
// The captured bytes back from a text form that AppendTextQuoted wrote.
std::optional<std::string> ReadQuotedText(std::string_view quoted);

// Length of the valid UTF-8 sequence that starts at bytes[i] (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF); 0 when none does.
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t i);

// The same values written through a pointer, for a line that is built in one
// buffer (LineBuffer): each Put writes at `p` and returns the end of what it
// wrote, after the caller has made room for the bound named beside it.
inline constexpr std::size_t kMaxDecimalLength = 20;   // PutDecimal
inline constexpr std::size_t kMaxAddressLength = 39;   // PutAddress: 8 groups of 4 and 7 ':'
inline constexpr std::size_t kMaxEndpointLength = 47;  // PutEndpoint: '[' address "]:" port
inline constexpr std::size_t kMaxTimeLength = 32;      // PutTime: the marker is the longer
inline constexpr std::size_t kHexIdLength = 18;        // PutHexId
inline constexpr std::size_t kHex32Length = 10;        // PutHex32
// PutJsonText: a byte takes at most six (\u001b), and the quotes.
constexpr std::size_t JsonTextBound(std::size_t bytes) { return 6 * bytes + 2; }
// PutTextQuoted: a byte takes at most four (\x1B), and the quotes.
constexpr std::size_t QuotedTextBound(std::size_t bytes) { return 4 * bytes + 2; }

// Numbers below 1000 (most attribute values, line counts, reply codes) are
// written here, the others by PutLongDecimal.
char* PutLongDecimal(char* p, std::uint64_t value);
inline char* PutDecimal(char* p, std::uint64_t value) {
    if (value < 10) {
        *p = static_cast<char>('0' + value);
        return p + 1;
    }
    if (value < 100) {
        p[0] = static_cast<char>('0' + value / 10);
        p[1] = static_cast<char>('0' + value % 10);
        return p + 2;
    }
    if (value < 1000) {  // reply codes
        p[0] = static_cast<char>('0' + value / 100);
        p[1] = static_cast<char>('0' + value / 10 % 10);
        p[2] = static_cast<char>('0' + value % 10);
        return p + 3;
    }
    return PutLongDecimal(p, value);
}
inline char* PutDecimal(char* p, std::int64_t value) {
    if (value < 0) {
        *p++ = '-';
        // The magnitude of INT64_MIN too, in unsigned arithmetic.
        return PutLongDecimal(p, 0 - static_cast<std::uint64_t>(value));
    }
    return PutDecimal(p, static_cast<std::uint64_t>(value));
}
char* PutAddress(char* p, const IpAddress& address);
char* PutEndpoint(char* p, const Endpoint& endpoint);
char* PutTime(char* p, std::int64_t seconds, std::int64_t microseconds);
char* PutHexId(char* p, std::uint64_t id);
char* PutHex32(char* p, std::uint32_t value);
char* PutTextQuoted(char* p, std::string_view bytes);
char* PutJsonText(char* p, std::string_view bytes);
// The JSON library's form of a real (its writer's buffer is of this size).
inline constexpr std::size_t kMaxJsonRealLength = 64;
char* PutJsonReal(char* p, double value);
// The text form of a real, as AppendTextReal (at most kMaxJsonRealLength).
char* PutTextReal(char* p, double value);
// A literal's bytes, without its NUL: PutLiteral(p, ",\"time\":\"")
template <std::size_t N>
char* PutLiteral(char* p, const char (&literal)[N]) {
    std::memcpy(p, literal, N - 1);
    return p + N - 1;
}
inline char* PutBytes(char* p, std::string_view bytes) {
    std::memcpy(p, bytes.data(), bytes.size());
    return p + bytes.size();
}

// One record's bytes, written through a pointer: room is made once for each
// piece of bounded length (most records need one check), and the storage is
// kept from record to record.
//   char* p = line.Start(256); p = PutLiteral(p, "{\"frame\":"); ...
//   p = line.Room(p, JsonTextBound(text.size())); p = PutJsonText(p, text);
//   out.WriteRecord(line.View(p));
class LineBuffer {
public:
    // The start of an empty line with room for `room` bytes.
    char* Start(std::size_t room) {
        if (storage_.size() < room) storage_.resize(room);
        return storage_.data();
    }
    // `p` (a pointer into the line) with room for `more` bytes after it; the
    // line may move.
    char* Room(char* p, std::size_t more) {
        if (static_cast<std::size_t>(storage_.data() + storage_.size() - p) >= more) return p;
        return Grow(p, more);
    }
    std::string_view View(const char* end) const {
        return {storage_.data(), static_cast<std::size_t>(end - storage_.data())};
    }

private:
    char* Grow(char* p, std::size_t more);

    std::string storage_;
};

// Builds one JSON object into a line: keys in the order they are added, each
// value in the form above.
//   JsonObject o(line); o.Number("frame", 12); o.Text("file", name); o.Close();
class JsonObject {
public:
    explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }

    // Writes `,"key":` (or `"key":` first); the caller appends the value.
    std::string& Key(std::string_view key);
    void Number(std::string_view key, std::uint64_t value);
    void Number(std::string_view key, std::int64_t value);
    void Number(std::string_view key, int value) { Number(key, std::int64_t{value}); }
    void Real(std::string_view key, double value);
    void Bool(std::string_view key, bool value);
    void Null(std::string_view key);
    void Text(std::string_view key, std::string_view bytes);
    void Endpoint(std::string_view key, const ovahost::Endpoint& endpoint);
    void Time(std::string_view key, const PacketMeta& meta);
    void Close() { out_ += '}'; }

private:
    // Writes `,"key":` at `to` (room for kMaxPlainKey + 4 bytes) and returns
    // its end; null, writing nothing, for a longer key or one to escape.
    static constexpr std::size_t kMaxPlainKey = 64;
    char* PutKey(char* to, std::string_view key);
    // The key, then what `put` writes (at most `bound` bytes).
    template <typename Put>
    void Member(std::string_view key, std::size_t bound, Put put);

    std::string& out_;
    bool first_ = true;
};

}  // namespace ovahost

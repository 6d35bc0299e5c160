// The one writer of values: every value read back from its JSON form by a
// JSON parser and from its text form gives the same bytes, and endpoints,
// times and identifiers have one form in both outputs.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "output/ControlLine.h"
#include "output/ValueWriter.h"

namespace ovahost {
namespace {

struct TextRow {
    std::string name;
    std::string bytes;
    std::string text;  // the text output's form
    std::string json;  // the string a JSON reader gets
};
void PrintTo(const TextRow& row, std::ostream* os) { *os << row.name; }

class TextRows : public ::testing::TestWithParam<TextRow> {};

TEST_P(TextRows, JsonAndTextReadBackToTheSameBytes) {
    const TextRow& row = GetParam();
    const std::string text = QuoteText(row.bytes);
    EXPECT_EQ(text, row.text);

    std::string line;
    JsonObject o(line);
    o.Text("v", row.bytes);
    o.Close();
    const nlohmann::json parsed = nlohmann::json::parse(line);  // throws on invalid UTF-8
    const std::string decoded = parsed["v"].get<std::string>();
    EXPECT_EQ(decoded, row.json);
    // The line is in the JSON library's own form: read and written again, it
    // is the same.
    EXPECT_EQ(parsed.dump(), line);

    const std::optional<std::string> fromJson = ReadJsonText(decoded);
    const std::optional<std::string> fromText = ReadQuotedText(text);
    ASSERT_TRUE(fromJson && fromText);
    EXPECT_EQ(*fromJson, row.bytes);
    EXPECT_EQ(*fromText, row.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TextRows,
    ::testing::Values(
        TextRow{"Ascii", "report.txt", "\"report.txt\"", "report.txt"},
        TextRow{"Utf8Name", "caf\xC3\xA9.txt", "\"caf\\xC3\\xA9.txt\"", "caf\xC3\xA9.txt"},
        TextRow{"Utf8FourBytes", "\xF0\x9F\x93\x84", "\"\\xF0\\x9F\\x93\\x84\"",
                "\xF0\x9F\x93\x84"},
        TextRow{"RightToLeftOverride",
                "a\xE2\x80\xAE"
                "b",
                "\"a\\xE2\\x80\\xAEb\"",
                "a\xE2\x80\xAE"
                "b"},
        TextRow{"Latin1Byte", "caf\xE9", "\"caf\\xE9\"", "caf\\xE9"},
        TextRow{"Byte80", "\x80", "\"\\x80\"", "\\x80"},
        TextRow{"ByteFF", "\xFF", "\"\\xFF\"", "\\xFF"},
        TextRow{"Byte7F", "a\x7F", "\"a\\x7F\"", "a\x7F"},
        TextRow{"CutSequence", "\xC3", "\"\\xC3\"", "\\xC3"},
        TextRow{"Overlong", "\xC0\xAF", "\"\\xC0\\xAF\"", "\\xC0\\xAF"},
        TextRow{"Surrogate", "\xED\xA0\x80", "\"\\xED\\xA0\\x80\"", "\\xED\\xA0\\x80"},
        TextRow{"ControlBytes", std::string("a\0b\r\n\t\x1B", 7), "\"a\\x00b\\x0D\\x0A\\x09\\x1B\"",
                std::string("a\0b\r\n\t\x1B", 7)},
        TextRow{"Quotes", "say \"hi\"", "\"say \\\"hi\\\"\"", "say \"hi\""},
        TextRow{"Backslashes", "C:\\temp\\x41", "\"C:\\\\temp\\\\x41\"", "C:\\\\temp\\\\x41"},
        TextRow{"Empty", "", "\"\"", ""}),
    [](const auto& info) { return info.param.name; });

TEST(ValueWriter, EveryByteValueRoundTripsThroughJson) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const nlohmann::json parsed = nlohmann::json::parse("[" + JsonText(all) + "]");
    EXPECT_EQ(ReadJsonText(parsed[0].get<std::string>()), all);
    EXPECT_EQ(ReadQuotedText(QuoteText(all)), all);
}

// The two text forms byte by byte, as they are defined: the writers copy
// runs of plain bytes eight at a time and must give the same.
std::string ReferenceJsonText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr char kLowerHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            if (const std::size_t n = Utf8SequenceLength(bytes, i); n != 0) {
                out.append(bytes.substr(i, n));
                i += n;
                continue;
            }
            out += "\\\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else if (c == '\\') {
            out += "\\\\\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c < 0x20) {
            const char* named = c == '\b'   ? "\\b"
                                : c == '\t' ? "\\t"
                                : c == '\n' ? "\\n"
                                : c == '\f' ? "\\f"
                                : c == '\r' ? "\\r"
                                            : nullptr;
            if (named != nullptr) {
                out += named;
            } else {
                out += "\\u00";
                out += kLowerHex[c >> 4];
                out += kLowerHex[c & 0x0F];
            }
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

std::string ReferenceQuotedText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Each form of `bytes` read from a buffer of exactly its size (a read past it
// is caught where the tests run with the address sanitizer).
void ExpectBothForms(const std::string& bytes) {
    const std::unique_ptr<char[]> exact(new char[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    const std::string_view view(exact.get(), bytes.size());
    EXPECT_EQ(JsonText(view), ReferenceJsonText(bytes)) << ::testing::PrintToString(bytes);
    EXPECT_EQ(QuoteText(view), ReferenceQuotedText(bytes)) << ::testing::PrintToString(bytes);
}

// Every length up to a few blocks, with one or two bytes that either form
// escapes (or a UTF-8 sequence, whole or cut) at every place.
TEST(ValueWriter, TextFormsMatchTheBytewiseDefinitionAtEveryLengthAndPlace) {
    const std::vector<std::string> specials = {std::string(1, '\0'),
                                               "\x1F",
                                               "\n",
                                               "\r",
                                               "\"",
                                               "\\",
                                               "\x7F",
                                               "\x80",
                                               "\xFF",
                                               "\xC3\xA9",
                                               "\xC3",
                                               "\xE2\x80\xAE",
                                               "\xF0\x9F\x93\x84",
                                               "\xED\xA0\x80"};
    // Up to more than two blocks of sixteen and their overlapping rest.
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string plain;
        for (std::size_t i = 0; i < length; ++i) plain += static_cast<char>('a' + i % 26);
        ExpectBothForms(plain);
        for (std::size_t at = 0; at <= length; ++at) {
            for (const std::string& special : specials) {
                std::string one = plain;
                one.insert(at, special);
                ExpectBothForms(one);
                for (std::size_t second = at + special.size(); second <= one.size(); second += 3) {
                    std::string two = one;
                    two.insert(second, "\"\x01");
                    ExpectBothForms(two);
                }
            }
        }
    }
}

// Numbers at every change of their digit count, as the standard library
// writes them.
TEST(ValueWriter, DecimalsAtEveryDigitCount) {
    std::vector<std::uint64_t> values = {0, std::numeric_limits<std::uint64_t>::max()};
    for (std::uint64_t power = 1; power <= 10000000000000000000ULL; power *= 10) {
        values.push_back(power - 1);
        values.push_back(power);
        values.push_back(power + 1);
        if (power > std::numeric_limits<std::uint64_t>::max() / 10) break;
    }
    for (const std::uint64_t value : values) {
        char got[kMaxDecimalLength];
        char want[kMaxDecimalLength + 1];
        const std::string_view gotText(got, static_cast<std::size_t>(PutDecimal(got, value) - got));
        const auto wantEnd = std::to_chars(want, want + sizeof want, value).ptr;
        EXPECT_EQ(gotText, std::string_view(want, static_cast<std::size_t>(wantEnd - want)));
        for (const std::int64_t signedValue :
             {static_cast<std::int64_t>(value), -static_cast<std::int64_t>(value / 2),
              std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}}) {
            char s[kMaxDecimalLength];
            const std::string_view sText(s,
                                         static_cast<std::size_t>(PutDecimal(s, signedValue) - s));
            EXPECT_EQ(sText, std::to_string(signedValue));
        }
    }
}

// A real in the JSON library's own form, as its writer writes a number: the
// writers put it in place without building a tree and a string.
TEST(ValueWriter, RealsAsTheJsonLibraryWritesThem) {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.5,
                                  0.1,
                                  1e-5,
                                  1.25e-4,
                                  123456789012345678.0,
                                  1e15,
                                  1e16,
                                  1e17,
                                  1e21,
                                  1e22,
                                  5e-324,
                                  2.2250738585072014e-308,
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
    std::uint64_t bits = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 2000; ++i) {
        bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
        values.push_back(static_cast<double>(bits >> 40) / 1e6);
    }
    for (const double value : values) {
        std::string got;
        AppendJsonReal(got, value);
        EXPECT_EQ(got, nlohmann::json(value).dump()) << value;
        std::string line;
        JsonObject o(line);
        o.Real("r", value);
        o.Close();
        EXPECT_EQ(line, "{\"r\":" + nlohmann::json(value).dump() + "}");
    }
}

Endpoint V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    Endpoint e;
    e.address.bytes = {a, b, c, d};
    e.port = port;
    return e;
}

Endpoint V6(std::vector<std::uint8_t> bytes, std::uint16_t port) {
    Endpoint e;
    e.address.v6 = true;
    std::copy(bytes.begin(), bytes.end(), e.address.bytes.begin());
    e.port = port;
    return e;
}

struct EndpointRow {
    std::string name;
    Endpoint endpoint;
    std::string text;
};
void PrintTo(const EndpointRow& row, std::ostream* os) { *os << row.name; }

class EndpointRows : public ::testing::TestWithParam<EndpointRow> {};

TEST_P(EndpointRows, OneFormInTextAndJson) {
    const EndpointRow& row = GetParam();
    EXPECT_EQ(FormatEndpoint(row.endpoint), row.text);
    std::string line;
    JsonObject o(line);
    o.Endpoint("src", row.endpoint);
    o.Close();
    EXPECT_EQ(nlohmann::json::parse(line)["src"], row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EndpointRows,
    ::testing::Values(
        EndpointRow{"Ipv4", V4(192, 168, 0, 1, 21), "192.168.0.1:21"},
        EndpointRow{"Ipv4Zero", V4(0, 0, 0, 0, 0), "0.0.0.0:0"},
        EndpointRow{"Ipv6", V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 21),
                    "[2001:db8::1]:21"},
        EndpointRow{"Ipv6Loopback", V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 2121),
                    "[::1]:2121"},
        EndpointRow{"Ipv6LongestRunOfZeros",
                    V6({0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 21),
                    "[2001:0:0:1::1]:21"},
        EndpointRow{"Ipv6SingleZeroGroupKept",
                    V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 21),
                    "[2001:db8:0:1:1:1:1:1]:21"},
        EndpointRow{"MappedIpv4",
                    V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 0, 1}, 21),
                    "[::ffff:192.168.0.1]:21"}),
    [](const auto& info) { return info.param.name; });

struct TimeRow {
    std::string name;
    std::int64_t seconds;
    std::int64_t microseconds;
    std::string text;
};
void PrintTo(const TimeRow& row, std::ostream* os) { *os << row.name; }

class TimeRows : public ::testing::TestWithParam<TimeRow> {};

TEST_P(TimeRows, AValidTimeOrTheMarker) {
    EXPECT_EQ(FormatTime(GetParam().seconds, GetParam().microseconds), GetParam().text);
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Rows, TimeRows,
    ::testing::Values(TimeRow{"Epoch", 0, 5, "1970-01-01T00:00:00.000005Z"},
                      TimeRow{"Recorded", 1700000000, 42, "2023-11-14T22:13:20.000042Z"},
                      TimeRow{"LeapDay", 951782400, 0, "2000-02-29T00:00:00.000000Z"},
                      TimeRow{"Last32BitSecond", 4294967295, 999999, "2106-02-07T06:28:15.999999Z"},
                      TimeRow{"LastWrittenSecond", 253402300799, 0, "9999-12-31T23:59:59.000000Z"},
                      TimeRow{"FirstWrittenSecond", -62167219200, 0, "0000-01-01T00:00:00.000000Z"},
                      TimeRow{"BeforeTheEpoch", -1, 0, "1969-12-31T23:59:59.000000Z"},
                      TimeRow{"MicrosecondsOfAWholeSecond", 0, 1000000,
                              "1970-01-01T00:00:01.000000Z"},
                      TimeRow{"MicrosecondsOfSeconds", 59, 2500000, "1970-01-01T00:01:01.500000Z"},
                      TimeRow{"NegativeMicroseconds", 1, -1, "1970-01-01T00:00:00.999999Z"},
                      TimeRow{"AfterYear9999", 253402300800, 0, "@253402300800.000000"},
                      TimeRow{"LastYearOfTm", 67767976233316800, 7, "@67767976233316800.000007"},
                      TimeRow{"Largest", kMax, 999999, "@9223372036854775807.999999"},
                      TimeRow{"LargestCarried", kMax, 1000000, "@9223372036854775808.000000"},
                      TimeRow{"Smallest", kMin, 0, "@-9223372036854775808.000000"}),
    [](const auto& info) { return info.param.name; });

// The date and time of day are kept from the last second written: times in
// turn across a second, a day and a year, out of the written years and back.
TEST(ValueWriter, TimesInTurnAcrossSecondsDaysAndTheWrittenYears) {
    const std::vector<TimeRow> rows = {
        {"", 1700000000, 1, "2023-11-14T22:13:20.000001Z"},
        {"", 1700000000, 999999, "2023-11-14T22:13:20.999999Z"},
        {"", 1700000001, 0, "2023-11-14T22:13:21.000000Z"},
        {"", 1700000000, 1000000, "2023-11-14T22:13:21.000000Z"},
        {"", 1700000000, 5, "2023-11-14T22:13:20.000005Z"},
        {"", 1700006399, 999999, "2023-11-14T23:59:59.999999Z"},
        {"", 1700006400, 0, "2023-11-15T00:00:00.000000Z"},
        {"", 1700006399, 1000000, "2023-11-15T00:00:00.000000Z"},
        {"", 1704067199, 7, "2023-12-31T23:59:59.000007Z"},
        {"", 1704067200, 7, "2024-01-01T00:00:00.000007Z"},
        {"", 253402300799, 999999, "9999-12-31T23:59:59.999999Z"},
        {"", 253402300799, 1000000, "@253402300800.000000"},
        {"", 253402300800, 0, "@253402300800.000000"},
        {"", 253402300799, 0, "9999-12-31T23:59:59.000000Z"},
        {"", -62167219200, -1, "@-62167219201.999999"},
        {"", -62167219200, 0, "0000-01-01T00:00:00.000000Z"},
        {"", 1704067200, 8, "2024-01-01T00:00:00.000008Z"},
    };
    for (const TimeRow& row : rows) {
        EXPECT_EQ(FormatTime(row.seconds, row.microseconds), row.text)
            << row.seconds << " " << row.microseconds;
        PacketMeta meta;
        meta.seconds = row.seconds;
        meta.microseconds = static_cast<std::int32_t>(row.microseconds);
        std::string line;
        JsonObject o(line);
        o.Time("t", meta);
        o.Close();
        EXPECT_EQ(line, "{\"t\":\"" + row.text + "\"}");
    }
}

TEST(ValueWriter, LargestCountIsExactInJson) {
    std::string line;
    JsonObject o(line);
    o.Number("count", std::numeric_limits<std::uint64_t>::max());
    o.Close();
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["count"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

// Keys that go out through the escaping path (long, or with bytes to escape)
// and a time outside the written years each still make one valid object,
// with one comma between members.
TEST(ValueWriter, KeysAndValuesOffTheShortPathMakeOneObject) {
    const std::string longKey(100, 'k');
    PacketMeta late;
    late.seconds = 253402300800;
    std::string line;
    JsonObject o(line);
    o.Time("t", late);
    o.Number(longKey, std::uint64_t{7});
    o.Endpoint("q\"", V4(10, 0, 0, 1, 21));
    o.Time("u", PacketMeta{});
    o.Close();
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["t"], "@253402300800.000000");
    EXPECT_EQ(j[longKey], 7);
    EXPECT_EQ(j["q\""], "10.0.0.1:21");
    EXPECT_EQ(j["u"], "1970-01-01T00:00:00.000000Z");
}

struct CountRow {
    std::string name;
    std::string text;
    std::optional<std::uint64_t> value;
    bool saturated;
};
void PrintTo(const CountRow& row, std::ostream* os) { *os << row.name; }

class CountRows : public ::testing::TestWithParam<CountRow> {};

TEST_P(CountRows, TheLastAnnouncedCount) {
    const std::optional<ByteCount> count = AnnouncedByteCount(GetParam().text);
    ASSERT_EQ(count.has_value(), GetParam().value.has_value());
    if (!count) return;
    EXPECT_EQ(count->value, *GetParam().value);
    EXPECT_EQ(count->saturated, GetParam().saturated);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CountRows,
    ::testing::Values(
        CountRow{"Plain", "150 Opening BINARY mode data connection for a.txt (39 bytes).", 39,
                 false},
        CountRow{"NameWithParentheses", "150 Opening data connection for report (1).pdf (5 bytes)",
                 5, false},
        CountRow{"BareCount", "150 Opening data connection for x (512)", 512, false},
        CountRow{"UpperCaseBytes", "150 Here (12 BYTES)", 12, false},
        CountRow{"Above32Bits", "150 Opening (5368709120 bytes)", 5368709120ull, false},
        CountRow{"Largest", "150 x (18446744073709551615 bytes)",
                 std::numeric_limits<std::uint64_t>::max(), false},
        CountRow{"OneMore", "150 x (18446744073709551616 bytes)",
                 std::numeric_limits<std::uint64_t>::max(), true},
        CountRow{"ManyDigits", "150 x (" + std::string(40, '9') + " bytes)",
                 std::numeric_limits<std::uint64_t>::max(), true},
        CountRow{"LeadingZeros", "150 x (" + std::string(30, '0') + "7 bytes)", 7, false},
        CountRow{"NoCount", "150 Opening BINARY mode data connection", std::nullopt, false},
        CountRow{"Unclosed", "150 Opening (39 bytes", std::nullopt, false},
        CountRow{"NotANumber", "150 Opening (abc bytes)", std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

struct LineRow {
    std::string name;
    std::string bytes;
    bool fromServer;
    ControlLine want;
};
void PrintTo(const LineRow& row, std::ostream* os) { *os << row.name; }

class LineRows : public ::testing::TestWithParam<LineRow> {};

TEST_P(LineRows, TheHostsReadingOfTheLine) {
    const ControlLine got = ReadControlLine(GetParam().bytes, GetParam().fromServer);
    const ControlLine& want = GetParam().want;
    EXPECT_EQ(got.isReply, want.isReply);
    EXPECT_EQ(got.verb, want.verb);
    EXPECT_EQ(got.argument, want.argument);
    EXPECT_EQ(got.code, want.code);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.lines, want.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineRows,
    ::testing::Values(
        LineRow{"Command", "RETR a b.txt\r\n", false, {false, "RETR", "a b.txt", 0, "", 1}},
        LineRow{"CommandWithoutArgument", "FEAT\r\n", false, {false, "FEAT", "", 0, "", 1}},
        LineRow{"TabAndBlanks", "USER\t  anna\r\n", false, {false, "USER", "anna", 0, "", 1}},
        LineRow{
            "NulSeparator", std::string("PASS\0x\r\n", 8), false, {false, "PASS", "x", 0, "", 1}},
        LineRow{"LowerCaseKept", "stor up.txt\n", false, {false, "stor", "up.txt", 0, "", 1}},
        LineRow{"Reply", "213 44\r\n", true, {true, "", "", 213, "44", 1}},
        LineRow{"MultiLineReply",
                "211-Features:\r\n MDTM\r\n EPSV\r\n211 End\r\n",
                true,
                {true, "", "", 211, "Features:", 4}},
        LineRow{"ReplyWithoutText", "230\r\n", true, {true, "", "", 230, "", 1}},
        LineRow{"FourDigitsIsNoReply", "2300 x\r\n", true, {false, "2300", "x", 0, "", 1}},
        LineRow{"DigitsFromTheClient", "230 x\r\n", false, {false, "230", "x", 0, "", 1}},
        LineRow{"Unterminated", "RETR big", false, {false, "RETR", "big", 0, "", 1}},
        LineRow{"Empty", "", false, {false, "", "", 0, "", 0}}),
    [](const auto& info) { return info.param.name; });

// The host's reading as the lines are defined, a byte at a time: the reader
// looks for the first line end sixteen or eight bytes at a time.
ControlLine ReferenceReading(std::string_view bytes, bool fromServer) {
    ControlLine line;
    for (const char c : bytes) line.lines += c == '\n';
    if (!bytes.empty() && bytes.back() != '\n') ++line.lines;
    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    const std::string_view first = bytes.substr(0, end);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (fromServer && first.size() >= 3 && digit(first[0]) && digit(first[1]) && digit(first[2]) &&
        (first.size() == 3 || !digit(first[3]))) {
        line.isReply = true;
        line.code = (first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0');
        std::string_view rest = first.substr(3);
        if (!rest.empty() && (rest[0] == ' ' || rest[0] == '-')) rest.remove_prefix(1);
        line.text = rest;
        return line;
    }
    const auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\0'; };
    std::size_t verbEnd = 0;
    while (verbEnd < first.size() && !separator(first[verbEnd])) ++verbEnd;
    line.verb = first.substr(0, verbEnd);
    std::size_t argument = verbEnd;
    while (argument < first.size() && separator(first[argument])) ++argument;
    line.argument = first.substr(argument);
    return line;
}

TEST(ValueWriter, TheReadingMatchesTheBytewiseDefinitionWithTheLineEndAnywhere) {
    for (const std::string& start : {std::string("RETR a b.txt "), std::string("230-Logged in ")}) {
        for (std::size_t length = 0; length <= 40; ++length) {
            std::string line;
            for (std::size_t i = 0; i < length; ++i)
                line += (start + "xyzxyz")[i % (start.size() + 6)];
            for (const std::string& tail :
                 {std::string(""), std::string("\r\n"), std::string("\n"), std::string("\r"),
                  std::string("\r\n 230 x\r\n"), std::string("\n\n\n"), std::string("\rx\n")}) {
                const std::string bytes = line + tail;
                const std::unique_ptr<char[]> exact(new char[bytes.size() + 1]);
                std::copy(bytes.begin(), bytes.end(), exact.get());
                const std::string_view view(exact.get(), bytes.size());
                for (const bool fromServer : {false, true}) {
                    const ControlLine got = ReadControlLine(view, fromServer);
                    const ControlLine want = ReferenceReading(bytes, fromServer);
                    const std::string name = ::testing::PrintToString(bytes);
                    EXPECT_EQ(got.isReply, want.isReply) << name;
                    EXPECT_EQ(got.verb, want.verb) << name;
                    EXPECT_EQ(got.argument, want.argument) << name;
                    EXPECT_EQ(got.code, want.code) << name;
                    EXPECT_EQ(got.text, want.text) << name;
                    EXPECT_EQ(got.lines, want.lines) << name;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ovahost

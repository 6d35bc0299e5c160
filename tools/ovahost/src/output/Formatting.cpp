#include "output/Formatting.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace ovahost {
namespace {

// FtpEvent codes 1 to 28, by code.
constexpr std::array<std::string_view, 28> kEventWords = {
    "RETR", "PASV", "PORT", "227",  "226",  "CWD",  "QUIT", "TYPE", "USER", "PASS",
    "DELE", "RMD",  "NLST", "HELP", "STOR", "MKD",  "PWD",  "200",  "NOOP", "SIZE",
    "150",  "220",  "331",  "230",  "250",  "257",  "LIST", "550",
};

struct LabelRow {
    std::string_view name;
    AttributeLabel label;
};
constexpr LabelRow kLabels[] = {
    {"ATTR_ID_FTP_EVENT", {"event", AttributeKind::Event}},
    {"ATTR_ID_INTERNET_PROT_INDICATION", {"proto", AttributeKind::Number}},
    {"ATTR_ID_OVELA_Task_FTP_File_Name", {"file", AttributeKind::Text}},
    {"ATTR_ID_FTP_Indicated_Content_Length", {"size", AttributeKind::Number}},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_ADDR", {"mobile-addr", AttributeKind::Address}},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_PORT", {"mobile-port", AttributeKind::Number}},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_ADDR", {"server-addr", AttributeKind::Address}},
    {"ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_PORT", {"server-port", AttributeKind::Number}},
    {"ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID", {"session", AttributeKind::SessionId}},
    {"ATTR_ID_GPRS_FTP_PASV_TASK_SESSION_ID", {"pasv-session", AttributeKind::SessionId}},
    {"ATTR_ID_GPRS_IP_DEST_ADDRESS", {"dest-addr", AttributeKind::Address}},
};

constexpr std::string_view kPassCommand = "PASS";

bool EqualsNoCase(std::span<const std::uint8_t> bytes, std::string_view word) {
    if (bytes.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        unsigned char c = bytes[i];
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

bool IsLineEnd(std::uint8_t c) { return c == '\r' || c == '\n'; }

}  // namespace

void AppendTime(std::string& out, std::int64_t seconds, std::int32_t microseconds) {
    // Messages come many to a second: the date and time of day are formatted
    // once per second, the microseconds each time.
    thread_local std::int64_t cachedSeconds = 0;
    thread_local std::string cachedPrefix;  // "2024-05-01T12:34:56"
    if (cachedPrefix.empty() || seconds != cachedSeconds) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm tm{};
        gmtime_r(&t, &tm);
        std::array<char, 40> buffer{};
        std::snprintf(buffer.data(), buffer.size(), "%04d-%02d-%02dT%02d:%02d:%02d",
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
        cachedPrefix = buffer.data();
        cachedSeconds = seconds;
    }
    out += cachedPrefix;
    if (microseconds < 0 || microseconds > 999999) {
        // Not a fraction of a second: written as it is, as %06d would.
        std::array<char, 24> fraction{};
        std::snprintf(fraction.data(), fraction.size(), ".%06dZ", static_cast<int>(microseconds));
        out += fraction.data();
        return;
    }
    char fraction[] = ".000000Z";
    for (int digit = 6; digit >= 1; --digit) {
        fraction[digit] = static_cast<char>('0' + microseconds % 10);
        microseconds /= 10;
    }
    out.append(fraction, sizeof fraction - 1);
}

void AppendDecimal(std::string& out, std::uint64_t value) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

void AppendDecimal(std::string& out, std::int64_t value) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

void AppendIPv4(std::string& out, std::uint32_t a) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        AppendDecimal(out, std::uint64_t{(a >> shift) & 0xFF});
        if (shift != 0) out += '.';
    }
}

void AppendEndpoint(std::string& out, const Endpoint& endpoint) {
    if (!endpoint.address.v6) {
        AppendIPv4(out, endpoint.address.V4());
    } else {
        std::array<char, INET6_ADDRSTRLEN> text{};
        inet_ntop(AF_INET6, endpoint.address.bytes.data(), text.data(), text.size());
        out += '[';
        out += text.data();
        out += ']';
    }
    out += ':';
    AppendDecimal(out, std::uint64_t{endpoint.port});
}

std::string FormatTime(std::int64_t seconds, std::int32_t microseconds) {
    std::string text;
    AppendTime(text, seconds, microseconds);
    return text;
}

std::string FormatIPv4(std::uint32_t a) {
    std::string text;
    AppendIPv4(text, a);
    return text;
}

std::string FormatEndpoint(const Endpoint& endpoint) {
    std::string text;
    AppendEndpoint(text, endpoint);
    return text;
}

std::optional<std::string_view> EventWord(std::int64_t code) {
    if (code < 1 || code > static_cast<std::int64_t>(kEventWords.size())) return std::nullopt;
    return kEventWords[static_cast<std::size_t>(code - 1)];
}

AttributeLabel LabelOf(std::string_view attributeName) {
    for (const LabelRow& row : kLabels) {
        if (row.name == attributeName) return row.label;
    }
    return {attributeName, AttributeKind::Number};
}

std::string QuoteText(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            std::array<char, 8> hex{};
            std::snprintf(hex.data(), hex.size(), "\\x%02X", c);
            out += hex.data();
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// PASS secret\r\nACCT x\r\n -> [5, 11)
std::vector<std::pair<std::size_t, std::size_t>> PasswordRanges(
    std::span<const std::uint8_t> message) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    std::size_t lineStart = 0;
    while (lineStart < message.size()) {
        std::size_t lineEnd = lineStart;
        while (lineEnd < message.size() && message[lineEnd] != '\n') ++lineEnd;
        const std::span<const std::uint8_t> line = message.subspan(lineStart, lineEnd - lineStart);
        if (EqualsNoCase(line, kPassCommand) && line.size() > kPassCommand.size() &&
            line[kPassCommand.size()] == ' ') {
            std::size_t first = kPassCommand.size();
            while (first < line.size() && line[first] == ' ') ++first;
            std::size_t last = first;
            while (last < line.size() && !IsLineEnd(line[last])) ++last;
            if (last > first) ranges.emplace_back(lineStart + first, lineStart + last);
        }
        lineStart = lineEnd + 1;
    }
    return ranges;
}

std::string MaskPasswords(const std::string& text, std::span<const std::uint8_t> message) {
    const auto ranges = PasswordRanges(message);
    if (ranges.empty()) return text;
    std::string out;
    if (text.size() == message.size()) {
        std::size_t at = 0;
        for (const auto& [first, last] : ranges) {
            out.append(text, at, first - at);
            out += kPasswordMask;
            at = last;
        }
        out.append(text, at, std::string::npos);
        return out;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i + kPassCommand.size() < bytes.size(); ++i) {
        if (!EqualsNoCase(bytes.subspan(i), kPassCommand) || bytes[i + kPassCommand.size()] != ' ') {
            continue;
        }
        const std::size_t first = i + kPassCommand.size() + 1;
        // The message's own argument when the text shows it, else up to the
        // next rendered line end.
        std::size_t last = first;
        for (const auto& [from, to] : ranges) {
            const std::size_t n = to - from;
            if (text.compare(first, n, reinterpret_cast<const char*>(message.data()) + from, n) ==
                0) {
                last = first + n;
                break;
            }
        }
        if (last == first) {
            while (last < bytes.size() && bytes[last] != '.' && !IsLineEnd(bytes[last])) ++last;
        }
        if (last == first) continue;
        out.append(text, at, first - at);
        out += kPasswordMask;
        at = last;
        i = last;
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace ovahost

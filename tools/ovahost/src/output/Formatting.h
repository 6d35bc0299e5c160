// Pieces of the printed forms of a message: times, endpoints, FTP event words,
// attribute labels and the masking of passwords.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OvaFtpModuleFacts.h"
#include "TcpSegment.h"

namespace ovahost {

inline constexpr const char* kEventAttribute = kAttrFtpEvent;
inline constexpr const char* kPasswordMask = "********";

// 2024-05-01T12:34:56.123456Z
std::string FormatTime(std::int64_t seconds, std::int32_t microseconds);
// 192.168.0.1:21, [2001:db8::1]:21
std::string FormatEndpoint(const Endpoint& endpoint);
// 0xC0A8000A -> 192.168.0.10
std::string FormatIPv4(std::uint32_t address);

// The same forms appended to `out`, for the writers that build a line piece
// by piece. None of them holds a character that JSON would escape.
void AppendTime(std::string& out, std::int64_t seconds, std::int32_t microseconds);
void AppendEndpoint(std::string& out, const Endpoint& endpoint);
void AppendIPv4(std::string& out, std::uint32_t address);
// 40000, -5
void AppendDecimal(std::string& out, std::uint64_t value);
void AppendDecimal(std::string& out, std::int64_t value);

// The command word or reply code of an FTP event code: 1 -> "RETR", 4 -> "227".
std::optional<std::string_view> EventWord(std::int64_t code);

enum class AttributeKind { Number, Event, Text, Address, SessionId };

struct AttributeLabel {
    std::string_view label;  // the short name of the text line
    AttributeKind kind;
};
// Unknown names come back as themselves, of kind Number.
AttributeLabel LabelOf(std::string_view attributeName);

// "a b\"c" with bytes outside printable ASCII as \xHH.
std::string QuoteText(std::string_view text);

// Byte ranges [first, second) of the message that are PASS arguments:
//   PASS secret\r\n -> the range of "secret".
std::vector<std::pair<std::size_t, std::size_t>> PasswordRanges(
    std::span<const std::uint8_t> message);

// `text` with the passwords of `message` replaced by kPasswordMask. A frame
// text that renders the message byte for byte is masked at the same offsets;
// any other text at every "PASS " it holds: the message's argument when it
// follows, else everything up to the next '.', CR or LF.
std::string MaskPasswords(const std::string& text, std::span<const std::uint8_t> message);

}  // namespace ovahost

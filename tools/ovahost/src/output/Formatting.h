// What the printed forms call the decoder's values: the FTP event words, the
// short labels of the attributes, and the name of the protocol indication.
// How each value is written is ValueWriter's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "OvaFtpModuleFacts.h"
#include "hostobjects/AttributeSet.h"

namespace ovahost {

inline constexpr const char* kEventAttribute = kAttrFtpEvent;
inline constexpr std::int64_t kPassEvent = FtpEventPass;

// The command word or reply code of an FTP event code: 1 -> "RETR", 4 -> "227".
std::optional<std::string_view> EventWord(std::int64_t code);

// The protocol that a value of the protocol indication stands for: 2 -> "FTP".
std::optional<std::string_view> ProtocolName(std::int64_t indication);

enum class AttributeKind { Number, Event, Text, Address, SessionId, Protocol };

struct AttributeLabel {
    std::string_view label;  // the short name of the text line
    AttributeKind kind;
};
// Unknown names come back as themselves, of kind Number.
AttributeLabel LabelOf(std::string_view attributeName);

// A double as a 64-bit integer, its fraction dropped; empty for NaN and for
// values that no 64-bit integer holds (converting those is undefined).
std::optional<std::int64_t> DoubleToInt64(double value);

// A decoder's value as a 64-bit integer: integers as they are (an unsigned
// one above 2^63-1 keeps its bits), doubles by DoubleToInt64; empty for text.
// Inline: every message asks it of its event.
inline std::optional<std::int64_t> IntegerOf(const AttributeValue& value) {
    if (const auto* s = std::get_if<std::int64_t>(&value.value)) return *s;
    if (const auto* u = std::get_if<std::uint64_t>(&value.value)) {
        return static_cast<std::int64_t>(*u);
    }
    if (const auto* d = std::get_if<double>(&value.value)) return DoubleToInt64(*d);
    return std::nullopt;
}

}  // namespace ovahost

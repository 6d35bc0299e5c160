#include "output/MessageWriters.h"

#include <nlohmann/json.hpp>

#include <array>
#include <span>

#include "output/Formatting.h"

namespace ovahost {
namespace {

std::span<const std::uint8_t> MessageBytes(const FtpMessage& message) {
    return {message.data, message.length};
}

std::string FrameText(const DecodedMessage& decoded, bool showPasswords) {
    std::string text;
    for (const std::string& piece : decoded.displayPieces) {
        text += showPasswords ? piece : MaskPasswords(piece, MessageBytes(*decoded.message));
    }
    return text;
}

// The event attribute's last value, if the decoder wrote one.
const AttributeValue* EventValue(const DecodedMessage& decoded) {
    const AttributeValue* event = nullptr;
    for (const NamedValue& named : decoded.attributes) {
        if (named.name == kEventAttribute) event = &named.value;
    }
    return event;
}

std::optional<std::int64_t> AsInteger(const AttributeValue& value) {
    if (const auto* s = std::get_if<std::int64_t>(&value.value)) return *s;
    if (const auto* u = std::get_if<std::uint64_t>(&value.value)) {
        return static_cast<std::int64_t>(*u);
    }
    return std::nullopt;
}

std::string EventText(const DecodedMessage& decoded) {
    const AttributeValue* event = EventValue(decoded);
    if (event == nullptr) return "-";
    const std::optional<std::int64_t> code = AsInteger(*event);
    if (!code) return "?";
    const std::optional<std::string_view> word = EventWord(*code);
    return word ? std::string(*word) : "event#" + std::to_string(*code);
}

std::string ValueText(const AttributeValue& value, AttributeKind kind) {
    if (const auto* text = std::get_if<std::string>(&value.value)) return QuoteText(*text);
    if (const auto* real = std::get_if<double>(&value.value)) return std::to_string(*real);
    const std::int64_t number = *AsInteger(value);
    if (kind == AttributeKind::Address) return FormatIPv4(static_cast<std::uint32_t>(number));
    if (kind == AttributeKind::SessionId) {
        std::array<char, 24> hex{};
        std::snprintf(hex.data(), hex.size(), "0x%016llX",
                      static_cast<unsigned long long>(number));
        return hex.data();
    }
    if (std::get_if<std::uint64_t>(&value.value) != nullptr) {
        return std::to_string(std::get<std::uint64_t>(value.value));
    }
    return std::to_string(number);
}

std::string FrameLabel(const FtpMessage& message, const OutputOptions& options) {
    std::string label = std::to_string(message.meta.frame);
    if (options.files.size() > 1 && message.meta.fileIndex < options.files.size()) {
        label = options.files[message.meta.fileIndex] + ":" + label;
    }
    return label;
}

std::string StatusHex(OvaStatus status) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%08X", static_cast<unsigned>(status));
    return hex.data();
}

}  // namespace

void TextWriter::Write(const DecodedMessage& decoded) {
    const FtpMessage& message = *decoded.message;
    std::string line = FrameLabel(message, options_) + " " +
                       FormatTime(message.meta.seconds, message.meta.microseconds) + " " +
                       FormatEndpoint(message.src) + " > " + FormatEndpoint(message.dst) + " " +
                       EventText(decoded);
    for (const NamedValue& named : decoded.attributes) {
        const AttributeLabel label = LabelOf(named.name);
        if (label.kind == AttributeKind::Event) continue;  // already the line's event
        line += " ";
        line += label.label;
        line += "=";
        line += ValueText(named.value, label.kind);
    }
    if (decoded.decodeStatus != kOvaOk) line += " decode-failed=" + StatusHex(decoded.decodeStatus);
    if (decoded.displayed && decoded.displayStatus != kOvaOk) {
        line += " display-failed=" + StatusHex(decoded.displayStatus);
    }
    line += "\n";
    if (decoded.displayed) {
        std::string text = FrameText(decoded, options_.showPasswords);
        if (!text.empty() && text.back() != '\n') text += '\n';
        line += text;
    }
    std::fwrite(line.data(), 1, line.size(), out_);
}

std::string BytesAsCodePoints(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void JsonlWriter::Write(const DecodedMessage& decoded) {
    const FtpMessage& message = *decoded.message;
    nlohmann::ordered_json object;
    object["frame"] = message.meta.frame;
    if (options_.files.size() > 1 && message.meta.fileIndex < options_.files.size()) {
        object["file"] = BytesAsCodePoints(options_.files[message.meta.fileIndex]);
    }
    object["time"] = FormatTime(message.meta.seconds, message.meta.microseconds);
    object["src"] = FormatEndpoint(message.src);
    object["dst"] = FormatEndpoint(message.dst);
    const AttributeValue* event = EventValue(decoded);
    const std::optional<std::int64_t> code = event ? AsInteger(*event) : std::nullopt;
    const std::optional<std::string_view> word = code ? EventWord(*code) : std::nullopt;
    if (word) {
        object["event"] = std::string(*word);
    } else if (code) {
        object["event"] = std::to_string(*code);
    } else {
        object["event"] = nullptr;
    }
    nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
    for (const NamedValue& named : decoded.attributes) {
        nlohmann::ordered_json& slot = attributes[BytesAsCodePoints(named.name)];
        std::visit(
            [&slot](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    slot = BytesAsCodePoints(v);
                } else {
                    slot = v;
                }
            },
            named.value.value);
    }
    object["attributes"] = std::move(attributes);
    if (decoded.decodeStatus != kOvaOk) object["decodeStatus"] = StatusHex(decoded.decodeStatus);
    if (decoded.displayed) {
        object["display"] = BytesAsCodePoints(FrameText(decoded, options_.showPasswords));
        if (decoded.displayStatus != kOvaOk) {
            object["displayStatus"] = StatusHex(decoded.displayStatus);
        }
    }
    std::string line = object.dump();
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out_);
}

}  // namespace ovahost

#include "output/MessageWriters.h"

#include <nlohmann/json.hpp>

#include <array>
#include <span>

#include "output/Formatting.h"

namespace ovahost {
namespace {

std::span<const std::uint8_t> MessageBytes(const MessageRecord& message) {
    return {reinterpret_cast<const std::uint8_t*>(message.bytes.data()), message.bytes.size()};
}

std::string FrameText(const MessageRecord& decoded, bool showPasswords) {
    const std::span<const std::uint8_t> bytes = MessageBytes(decoded);
    // Most messages hold no password: the message is looked through once, not
    // once per piece, and the pieces are appended as they are.
    const bool mask = !showPasswords && !PasswordRanges(bytes).empty();
    std::string text;
    for (const std::string& piece : decoded.displayPieces) {
        if (mask) {
            text += MaskPasswords(piece, bytes);
        } else {
            text += piece;
        }
    }
    return text;
}

// The event attribute's last value, if the decoder wrote one.
const AttributeValue* EventValue(const MessageRecord& decoded) {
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

std::string EventText(const MessageRecord& decoded) {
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

std::string FrameLabel(const MessageRecord& message, const OutputOptions& options) {
    std::string label = std::to_string(message.meta.frame);
    if (options.files.size() > 1 && message.meta.fileIndex < options.files.size()) {
        label = options.files[message.meta.fileIndex] + ":" + label;
    }
    return label;
}

// How a message that is not complete ended: "cut" (at the framing limit),
// "gap" (bytes missing from the capture follow), "unterminated" (the capture
// ended before its line end); null for a complete one.
const char* EndWord(MessageEnd end) {
    switch (end) {
        case MessageEnd::kComplete: return nullptr;
        case MessageEnd::kCut: return "cut";
        case MessageEnd::kBeforeGap: return "gap";
        case MessageEnd::kUnterminated: return "unterminated";
    }
    return nullptr;
}

std::string StatusHex(OvaStatus status) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%08X", static_cast<unsigned>(status));
    return hex.data();
}

}  // namespace

void TextWriter::OnMessage(const MessageRecord& decoded) {
    const MessageRecord& message = decoded;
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
    if (const char* end = EndWord(decoded.end)) {
        line += " [";
        line += end;
        line += "]";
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

namespace {

// A JSON string of `bytes`, each byte as the code point of the same value, in
// the form nlohmann::json's dump() gives it: the two-character escapes for
// \b \t \n \f \r \" \\, \u00xx for the other control characters, and
// everything else as it is.
void AppendJsonString(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run of bytes that go out as they are
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;
        out.append(bytes.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20) {
                    const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
                    out.append(escape, sizeof escape);
                } else {
                    const char utf8[] = {static_cast<char>(0xC0 | (c >> 6)),
                                         static_cast<char>(0x80 | (c & 0x3F))};
                    out.append(utf8, sizeof utf8);
                }
        }
    }
    out.append(bytes.data() + plain, bytes.size() - plain);
    out += '"';
}

void AppendJsonKey(std::string& out, std::string_view key) {
    out += ',';
    AppendJsonString(out, key);
    out += ':';
}

void AppendJsonValue(std::string& out, const AttributeValue& value) {
    if (const auto* text = std::get_if<std::string>(&value.value)) {
        AppendJsonString(out, *text);
    } else if (const auto* real = std::get_if<double>(&value.value)) {
        out += nlohmann::json(*real).dump();  // its shortest round-trip form
    } else if (const auto* u = std::get_if<std::uint64_t>(&value.value)) {
        AppendDecimal(out, *u);
    } else {
        AppendDecimal(out, std::get<std::int64_t>(value.value));
    }
}

}  // namespace

std::string_view JsonlWriter::QuotedName(std::string_view name, std::int32_t id) {
    if (id < 0 || static_cast<std::size_t>(id) >= kQuotedNameSlots) {
        uncachedName_.clear();
        AppendJsonString(uncachedName_, name);
        return uncachedName_;
    }
    const auto slot = static_cast<std::size_t>(id);
    if (slot >= quotedNames_.size()) quotedNames_.resize(slot + 1);
    QuotedNameSlot& cached = quotedNames_[slot];
    if (!cached.filled || cached.name != name) {
        cached.name = name;
        cached.quoted.clear();
        AppendJsonString(cached.quoted, name);
        cached.filled = true;
    }
    return cached.quoted;
}

// Written straight into one line buffer, kept from message to message: a JSON
// tree per message cost more than everything else ovahost does with it.
void JsonlWriter::OnMessage(const MessageRecord& decoded) {
    const MessageRecord& message = decoded;
    std::string& line = line_;
    line.clear();
    line += "{\"frame\":";
    AppendDecimal(line, message.meta.frame);
    if (options_.files.size() > 1 && message.meta.fileIndex < options_.files.size()) {
        AppendJsonKey(line, "file");
        AppendJsonString(line, options_.files[message.meta.fileIndex]);
    }
    // Times and endpoints hold nothing that JSON escapes: written as they are.
    line += ",\"time\":\"";
    AppendTime(line, message.meta.seconds, message.meta.microseconds);
    line += "\",\"src\":\"";
    AppendEndpoint(line, message.src);
    line += "\",\"dst\":\"";
    AppendEndpoint(line, message.dst);
    line += "\",\"event\":";
    const AttributeValue* event = EventValue(decoded);
    const std::optional<std::int64_t> code = event ? AsInteger(*event) : std::nullopt;
    const std::optional<std::string_view> word = code ? EventWord(*code) : std::nullopt;
    if (word) {
        AppendJsonString(line, *word);
    } else if (code) {
        AppendJsonString(line, std::to_string(*code));
    } else {
        line += "null";
    }

    // An object keeps each name once: where it was first written, with the
    // value it was last written with.
    attributeOrder_.clear();
    for (const NamedValue& named : decoded.attributes) {
        bool seen = false;
        for (auto& [name, value] : attributeOrder_) {
            if (name == named.name) {
                value = &named.value;
                seen = true;
                break;
            }
        }
        if (!seen) attributeOrder_.emplace_back(named.name, &named.value);
    }
    line += ",\"attributes\":{";
    for (std::size_t i = 0; i < attributeOrder_.size(); ++i) {
        if (i != 0) line += ',';
        line += QuotedName(attributeOrder_[i].first, attributeOrder_[i].second->id);
        line += ':';
        AppendJsonValue(line, *attributeOrder_[i].second);
    }
    line += '}';
    if (const char* end = EndWord(decoded.end)) {
        AppendJsonKey(line, "end");
        AppendJsonString(line, end);
    }
    if (decoded.decodeStatus != kOvaOk) {
        AppendJsonKey(line, "decodeStatus");
        AppendJsonString(line, StatusHex(decoded.decodeStatus));
    }
    if (decoded.displayed) {
        AppendJsonKey(line, "display");
        AppendJsonString(line, FrameText(decoded, options_.showPasswords));
        if (decoded.displayStatus != kOvaOk) {
            AppendJsonKey(line, "displayStatus");
            AppendJsonString(line, StatusHex(decoded.displayStatus));
        }
    }
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), out_);
}

}  // namespace ovahost

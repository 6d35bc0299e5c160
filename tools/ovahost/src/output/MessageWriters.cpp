#include "output/MessageWriters.h"

#include "output/ControlLine.h"
#include "output/Formatting.h"
#include "output/ValueWriter.h"

namespace ovahost {
namespace {

// The event attribute's last value, if the decoder wrote one.
const AttributeValue* EventValue(const MessageRecord& decoded) {
    const AttributeValue* event = nullptr;
    for (const NamedValue& named : decoded.attributes) {
        if (named.name == kEventAttribute) event = &named.value;
    }
    return event;
}

std::string_view MessageBytes(const MessageRecord& decoded) { return decoded.bytes; }

void AppendEventText(std::string& line, const MessageRecord& decoded) {
    const AttributeValue* event = EventValue(decoded);
    if (event == nullptr) {
        line += '-';
        return;
    }
    const std::optional<std::int64_t> code = IntegerOf(*event);
    if (!code) {
        line += '?';
        return;
    }
    if (const std::optional<std::string_view> word = EventWord(*code)) {
        line += *word;
        return;
    }
    line += "event#";
    AppendDecimal(line, *code);
}

// An attribute's value in the text line, by the kind its label gives it.
void AppendValueText(std::string& line, const AttributeValue& value, AttributeKind kind) {
    if (const auto* text = std::get_if<std::string>(&value.value)) {
        AppendTextQuoted(line, *text);
        return;
    }
    if (const auto* real = std::get_if<double>(&value.value)) {
        AppendTextReal(line, *real);
        return;
    }
    if (const auto* u = std::get_if<std::uint64_t>(&value.value);
        u && kind == AttributeKind::Number) {
        AppendDecimal(line, *u);
        return;
    }
    const std::int64_t number = *IntegerOf(value);
    switch (kind) {
        case AttributeKind::Address: {
            IpAddress address;
            const auto v4 = static_cast<std::uint32_t>(number);
            address.bytes = {static_cast<std::uint8_t>(v4 >> 24),
                             static_cast<std::uint8_t>(v4 >> 16),
                             static_cast<std::uint8_t>(v4 >> 8), static_cast<std::uint8_t>(v4)};
            AppendAddress(line, address);
            return;
        }
        case AttributeKind::SessionId:
            AppendHexId(line, static_cast<std::uint64_t>(number));
            return;
        case AttributeKind::Protocol:
            if (const std::optional<std::string_view> name = ProtocolName(number)) {
                line += *name;
                line += '(';
                AppendDecimal(line, number);
                line += ')';
                return;
            }
            break;
        case AttributeKind::Number:
        case AttributeKind::Event:
        case AttributeKind::Text:
            break;
    }
    AppendDecimal(line, number);
}

// A command's verb as it is when it holds only printable ASCII, else quoted.
void AppendVerb(std::string& line, std::string_view verb) {
    bool plain = !verb.empty();
    for (const char c : verb) plain &= c > 0x20 && c < 0x7F && c != '"' && c != '\\';
    if (plain) {
        line += verb;
    } else {
        AppendTextQuoted(line, verb);
    }
}

// "text", or its first kShownTextBytes bytes and ...(N bytes).
void AppendShortened(std::string& line, std::string_view text) {
    if (text.size() <= kShownTextBytes) {
        AppendTextQuoted(line, text);
        return;
    }
    AppendTextQuoted(line, text.substr(0, kShownTextBytes));
    line += "...(";
    AppendDecimal(line, std::uint64_t{text.size()});
    line += " bytes)";
}

//  | RETR "a b.txt"    | 211 "Features:" (5 lines)
void AppendReadingText(std::string& line, const ControlLine& reading) {
    line += " | ";
    if (reading.isReply) {
        AppendDecimal(line, std::int64_t{reading.code});
        line += ' ';
        AppendShortened(line, reading.text);
    } else {
        AppendVerb(line, reading.verb);
        if (!reading.argument.empty()) {
            line += ' ';
            AppendShortened(line, reading.argument);
        }
    }
    if (reading.lines > 1) {
        line += " (";
        AppendDecimal(line, std::uint64_t{reading.lines});
        line += " lines)";
    }
}

void AppendReadingJson(std::string& line, const ControlLine& reading) {
    JsonObject o(line);
    if (reading.isReply) {
        o.Number("code", reading.code);
        o.Text("text", reading.text);
    } else {
        o.Text("verb", reading.verb);
        o.Text("argument", reading.argument);
    }
    o.Number("lines", std::uint64_t{reading.lines});
    o.Close();
}

void AppendFrameLabel(std::string& line, const MessageRecord& message,
                      const OutputOptions& options) {
    if (options.files.size() > 1 && message.meta.fileIndex < options.files.size()) {
        line += options.files[message.meta.fileIndex];
        line += ':';
    }
    AppendDecimal(line, message.meta.frame);
}

void AppendJsonValue(std::string& out, const AttributeValue& value, AttributeKind kind) {
    if (const auto* text = std::get_if<std::string>(&value.value)) {
        AppendJsonText(out, *text);
    } else if (const auto* real = std::get_if<double>(&value.value)) {
        AppendJsonReal(out, *real);
    } else if (kind == AttributeKind::SessionId) {
        // A 64-bit identifier as the text line shows it: a reader that holds
        // numbers as doubles would round it.
        out += '"';
        AppendHexId(out, static_cast<std::uint64_t>(*IntegerOf(value)));
        out += '"';
    } else if (const auto* u = std::get_if<std::uint64_t>(&value.value)) {
        AppendDecimal(out, *u);
    } else {
        AppendDecimal(out, std::get<std::int64_t>(value.value));
    }
}

// How a message that is not complete ended: "cut" (at the framing limit),
// "gap" (bytes missing from the capture follow), "unterminated" (the capture
// ended before its line end); null for a complete one.
const char* EndWord(MessageEnd end) {
    switch (end) {
        case MessageEnd::kComplete:
            return nullptr;
        case MessageEnd::kCut:
            return "cut";
        case MessageEnd::kBeforeGap:
            return "gap";
        case MessageEnd::kUnterminated:
            return "unterminated";
    }
    return nullptr;
}

}  // namespace

void MessageReading::Read(const MessageRecord& decoded, const OutputOptions& options) {
    const MessageRecord& message = decoded;
    bytes_ = MessageBytes(decoded);
    fromServer_ = message.fromServer;
    ranges_ = &none_;
    shown_ = bytes_;
    if (options.showPasswords || fromServer_) return;
    const AttributeValue* event = EventValue(decoded);
    const std::optional<std::int64_t> code = event ? IntegerOf(*event) : std::nullopt;
    ranges_ = &mask_.Next(message.src, message.dst, bytes_, code == kPassEvent);
    if (!ranges_->empty()) {
        masked_ = ApplyMask(bytes_, *ranges_);
        shown_ = masked_;
    }
}

std::string MessageReading::FrameText(const MessageRecord& decoded) const {
    std::string text;
    for (const std::string& piece : decoded.displayPieces) {
        if (ranges_->empty()) {
            text += piece;
        } else {
            text += MaskFramePiece(piece, bytes_, *ranges_);
        }
    }
    return text;
}

void TextWriter::OnMessage(const MessageRecord& decoded) {
    const MessageRecord& message = decoded;
    reading_.Read(decoded, options_);
    std::string& line = line_;
    line.clear();
    AppendFrameLabel(line, message, options_);
    line += ' ';
    AppendTime(line, message.meta);
    line += ' ';
    AppendEndpoint(line, message.src);
    line += " > ";
    AppendEndpoint(line, message.dst);
    line += ' ';
    AppendEventText(line, decoded);
    for (const NamedValue& named : decoded.attributes) {
        const AttributeLabel label = LabelOf(named.name);
        if (label.kind == AttributeKind::Event) continue;  // already the line's event
        line += ' ';
        line += label.label;
        line += '=';
        AppendValueText(line, named.value, label.kind);
    }
    if (decoded.decodeStatus != kOvaOk) {
        line += " decode-failed=";
        AppendHex32(line, static_cast<std::uint32_t>(decoded.decodeStatus));
    }
    if (decoded.displayed && decoded.displayStatus != kOvaOk) {
        line += " display-failed=";
        AppendHex32(line, static_cast<std::uint32_t>(decoded.displayStatus));
    }
    if (const char* end = EndWord(decoded.end)) {
        line += " [";
        line += end;
        line += ']';
    }
    AppendReadingText(line, ReadControlLine(reading_.Shown(), reading_.FromServer()));
    line += '\n';
    if (decoded.displayed) {
        std::string text = reading_.FrameText(decoded);
        if (!text.empty() && text.back() != '\n') text += '\n';
        line += text;
    }
    out_.WriteRecord(line);
}

std::string_view JsonlWriter::QuotedName(std::string_view name, std::int32_t id) {
    if (id < 0 || static_cast<std::size_t>(id) >= kQuotedNameSlots) {
        uncachedName_.clear();
        AppendJsonText(uncachedName_, name);
        return uncachedName_;
    }
    const auto slot = static_cast<std::size_t>(id);
    if (slot >= quotedNames_.size()) quotedNames_.resize(slot + 1);
    QuotedNameSlot& cached = quotedNames_[slot];
    if (!cached.filled || cached.name != name) {
        cached.name = name;
        cached.quoted.clear();
        AppendJsonText(cached.quoted, name);
        cached.filled = true;
    }
    return cached.quoted;
}

// Written straight into one line buffer, kept from message to message: a JSON
// tree per message cost more than everything else ovahost does with it.
void JsonlWriter::OnMessage(const MessageRecord& decoded) {
    const MessageRecord& message = decoded;
    reading_.Read(decoded, options_);
    std::string& line = line_;
    line.clear();
    JsonObject o(line);
    o.Number("frame", message.meta.frame);
    if (options_.files.size() > 1 && message.meta.fileIndex < options_.files.size()) {
        o.Text("file", options_.files[message.meta.fileIndex]);
    }
    o.Time("time", message.meta);
    o.Endpoint("src", message.src);
    o.Endpoint("dst", message.dst);
    const AttributeValue* event = EventValue(decoded);
    const std::optional<std::int64_t> code = event ? IntegerOf(*event) : std::nullopt;
    const std::optional<std::string_view> word = code ? EventWord(*code) : std::nullopt;
    if (word) {
        o.Text("event", *word);
    } else if (code) {
        AppendDecimal(o.Key("event") += '"', *code);
        line += '"';
    } else {
        o.Null("event");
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
    o.Key("attributes") += '{';
    for (std::size_t i = 0; i < attributeOrder_.size(); ++i) {
        if (i != 0) line += ',';
        line += QuotedName(attributeOrder_[i].first, attributeOrder_[i].second->id);
        line += ':';
        AppendJsonValue(line, *attributeOrder_[i].second, LabelOf(attributeOrder_[i].first).kind);
    }
    line += '}';
    AppendReadingJson(o.Key("line"), ReadControlLine(reading_.Shown(), reading_.FromServer()));
    if (const char* end = EndWord(decoded.end)) o.Text("end", end);
    if (decoded.decodeStatus != kOvaOk) {
        AppendHex32(o.Key("decodeStatus") += '"', static_cast<std::uint32_t>(decoded.decodeStatus));
        line += '"';
    }
    if (decoded.displayed) {
        o.Text("display", reading_.FrameText(decoded));
        if (decoded.displayStatus != kOvaOk) {
            AppendHex32(o.Key("displayStatus") += '"',
                        static_cast<std::uint32_t>(decoded.displayStatus));
            line += '"';
        }
    }
    o.Close();
    line += '\n';
    out_.WriteRecord(line);
}

}  // namespace ovahost

#include "output/MessageWriters.h"

#include <cstring>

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

// Room for the parts of a text line of bounded length: frame, time,
// endpoints, event, statuses and the line's end.
constexpr std::size_t kBoundedTextRoom = 256;

// The event as a word (RETR, 227), event#N for a code without one, '?' for
// a value that is no number, '-' for none; with room for its bound.
std::size_t EventTextBound(const MessageReading& reading) {
    const std::optional<std::int64_t> code = reading.EventCode();
    const std::optional<std::string_view> word = code ? EventWord(*code) : std::nullopt;
    return word ? word->size() : 6 + kMaxDecimalLength;
}

char* PutEventText(char* p, const MessageReading& reading) {
    if (reading.Event() == nullptr) {
        *p++ = '-';
        return p;
    }
    const std::optional<std::int64_t> code = reading.EventCode();
    if (!code) {
        *p++ = '?';
        return p;
    }
    if (const std::optional<std::string_view> word = EventWord(*code)) return PutBytes(p, *word);
    p = PutLiteral(p, "event#");
    return PutDecimal(p, *code);
}

// An attribute's value in the text line, by the kind its label gives it.
std::size_t TextValueBound(const AttributeValue& value) {
    if (const auto* text = std::get_if<std::string>(&value.value)) {
        return QuotedTextBound(text->size());
    }
    // A real, an address, an identifier or a number; a protocol's name and
    // its number.
    return kMaxJsonRealLength + kMaxDecimalLength;
}

char* PutValueText(char* p, const AttributeValue& value, AttributeKind kind) {
    if (const auto* text = std::get_if<std::string>(&value.value)) return PutTextQuoted(p, *text);
    if (const auto* real = std::get_if<double>(&value.value)) return PutTextReal(p, *real);
    if (const auto* u = std::get_if<std::uint64_t>(&value.value);
        u && kind == AttributeKind::Number) {
        return PutDecimal(p, *u);
    }
    const std::int64_t number = *IntegerOf(value);
    switch (kind) {
        case AttributeKind::Address: {
            IpAddress address;
            const auto v4 = static_cast<std::uint32_t>(number);
            address.bytes = {static_cast<std::uint8_t>(v4 >> 24),
                             static_cast<std::uint8_t>(v4 >> 16),
                             static_cast<std::uint8_t>(v4 >> 8), static_cast<std::uint8_t>(v4)};
            return PutAddress(p, address);
        }
        case AttributeKind::SessionId:
            return PutHexId(p, static_cast<std::uint64_t>(number));
        case AttributeKind::Protocol:
            if (const std::optional<std::string_view> name = ProtocolName(number)) {
                p = PutBytes(p, *name);
                *p++ = '(';
                p = PutDecimal(p, number);
                *p++ = ')';
                return p;
            }
            break;
        case AttributeKind::Number:
        case AttributeKind::Event:
        case AttributeKind::Text:
            break;
    }
    return PutDecimal(p, number);
}

// A command's verb as it is when it holds only printable ASCII, else quoted.
char* PutVerb(char* p, std::string_view verb) {
    bool plain = !verb.empty();
    for (const char c : verb) plain &= c > 0x20 && c < 0x7F && c != '"' && c != '\\';
    return plain ? PutBytes(p, verb) : PutTextQuoted(p, verb);
}

// "text", or its first kShownTextBytes bytes and ...(N bytes).
std::size_t ShortenedBound(std::string_view text) {
    return QuotedTextBound(std::min(text.size(), kShownTextBytes)) + 11 + kMaxDecimalLength;
}

char* PutShortened(char* p, std::string_view text) {
    if (text.size() <= kShownTextBytes) return PutTextQuoted(p, text);
    p = PutTextQuoted(p, text.substr(0, kShownTextBytes));
    p = PutLiteral(p, "...(");
    p = PutDecimal(p, std::uint64_t{text.size()});
    return PutLiteral(p, " bytes)");
}

//  | RETR "a b.txt"    | 211 "Features:" (5 lines)
std::size_t ReadingTextBound(const ControlLine& reading) {
    return QuotedTextBound(reading.verb.size()) + ShortenedBound(reading.text) +
           ShortenedBound(reading.argument) + 16 + 2 * kMaxDecimalLength;
}

char* PutReadingText(char* p, const ControlLine& reading) {
    p = PutLiteral(p, " | ");
    if (reading.isReply) {
        p = PutDecimal(p, std::int64_t{reading.code});
        *p++ = ' ';
        p = PutShortened(p, reading.text);
    } else {
        p = PutVerb(p, reading.verb);
        if (!reading.argument.empty()) {
            *p++ = ' ';
            p = PutShortened(p, reading.argument);
        }
    }
    if (reading.lines > 1) {
        p = PutLiteral(p, " (");
        p = PutDecimal(p, std::uint64_t{reading.lines});
        p = PutLiteral(p, " lines)");
    }
    return p;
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
    event_ = EventValue(decoded);
    eventCode_ = event_ ? IntegerOf(*event_) : std::nullopt;
    if (options.showPasswords || fromServer_) return;
    ranges_ = &mask_.Next(message.src, message.dst, bytes_, eventCode_ == kPassEvent);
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

// Written straight into one line buffer, as the JSON line is: room is made
// once for the parts of bounded length and once per text.
void TextWriter::OnMessage(const MessageRecord& decoded) {
    const MessageRecord& message = decoded;
    reading_.Read(decoded, options_);
    char* p = line_.Start(kBoundedTextRoom);
    if (options_.files.size() > 1 && message.meta.fileIndex < options_.files.size()) {
        const std::string& file = options_.files[message.meta.fileIndex];
        p = line_.Room(p, file.size() + kBoundedTextRoom);
        p = PutBytes(p, file);
        *p++ = ':';
    }
    p = PutDecimal(p, message.meta.frame);
    *p++ = ' ';
    p = PutTime(p, message.meta.seconds, message.meta.microseconds);
    *p++ = ' ';
    p = endpoints_.Put(p, message.src);
    p = PutLiteral(p, " > ");
    p = endpoints_.Put(p, message.dst);
    *p++ = ' ';
    p = line_.Room(p, EventTextBound(reading_) + kBoundedTextRoom);
    p = PutEventText(p, reading_);
    for (const NamedValue& named : decoded.attributes) {
        const AttributeNames::Entry& name = names_.Of(named.name, named.value.id);
        if (name.kind == AttributeKind::Event) continue;  // already the line's event
        p = line_.Room(p, name.label.size() + TextValueBound(named.value) + kBoundedTextRoom);
        *p++ = ' ';
        p = PutBytes(p, name.label);
        *p++ = '=';
        p = PutValueText(p, named.value, name.kind);
    }
    if (decoded.decodeStatus != kOvaOk) {
        p = PutLiteral(p, " decode-failed=");
        p = PutHex32(p, static_cast<std::uint32_t>(decoded.decodeStatus));
    }
    if (decoded.displayed && decoded.displayStatus != kOvaOk) {
        p = PutLiteral(p, " display-failed=");
        p = PutHex32(p, static_cast<std::uint32_t>(decoded.displayStatus));
    }
    if (const char* end = EndWord(decoded.end)) {
        p = PutLiteral(p, " [");
        p = PutBytes(p, end);
        *p++ = ']';
    }
    const ControlLine reading = ReadControlLine(reading_.Shown(), reading_.FromServer());
    p = line_.Room(p, ReadingTextBound(reading) + kBoundedTextRoom);
    p = PutReadingText(p, reading);
    *p++ = '\n';
    if (decoded.displayed) {
        const std::string text = reading_.FrameText(decoded);
        p = line_.Room(p, text.size() + 1);
        p = PutBytes(p, text);
        if (!text.empty() && text.back() != '\n') *p++ = '\n';
    }
    out_.WriteRecord(line_.View(p));
}

const AttributeNames::Entry& AttributeNames::Fill(std::string_view name, std::int32_t id) {
    const bool kept = id >= 0 && static_cast<std::size_t>(id) < kKeptIds;
    if (kept && static_cast<std::size_t>(id) >= byId_.size()) {
        byId_.resize(static_cast<std::size_t>(id) + 1);
    }
    Entry& entry = kept ? byId_[static_cast<std::size_t>(id)] : uncached_;
    // Kept entries only: the one for other ids is compared whole each time.
    if (kept) entry.nameData = name.data();
    if (!entry.filled || entry.name != name) {
        entry.name = name;
        const AttributeLabel label = LabelOf(name);
        entry.label = label.label;
        entry.kind = label.kind;
        entry.key.clear();
        AppendJsonText(entry.key, name);
        entry.key += ':';
        if (entry.key.size() <= kShortKey) {
            std::memcpy(entry.shortKey.data(), entry.key.data(), entry.key.size());
        }
        entry.filled = true;
    }
    return entry;
}

namespace {

// Room for the members of bounded length: frame, time, endpoints, the keys
// and the event code, or the line's ending members.
constexpr std::size_t kBoundedRoom = 256;

// An attribute's value, with room for what JsonValueBound gives: text as
// JSON text, a real in the JSON library's form, a session id as the
// text line shows it (a reader that holds numbers as doubles would round it),
// any other number in decimal.
char* PutJsonValue(char* p, const AttributeValue& value, AttributeKind kind) {
    if (const auto* text = std::get_if<std::string>(&value.value)) return PutJsonText(p, *text);
    if (const auto* real = std::get_if<double>(&value.value)) return PutJsonReal(p, *real);
    if (kind == AttributeKind::SessionId) {
        *p++ = '"';
        p = PutHexId(p, static_cast<std::uint64_t>(*IntegerOf(value)));
        *p++ = '"';
        return p;
    }
    if (const auto* u = std::get_if<std::uint64_t>(&value.value)) return PutDecimal(p, *u);
    return PutDecimal(p, std::get<std::int64_t>(value.value));
}

std::size_t JsonValueBound(const AttributeValue& value) {
    if (const auto* text = std::get_if<std::string>(&value.value)) {
        return JsonTextBound(text->size());
    }
    // The longest of a real, an identifier and a number.
    return kMaxJsonRealLength;
}

// The event member's value of a code: its word as JSON text ("RETR"), or
// the number quoted ("99") for a code without one.
std::size_t EventJsonBound(std::int64_t code) {
    const std::optional<std::string_view> word = EventWord(code);
    return word ? JsonTextBound(word->size()) : kMaxDecimalLength + 2;
}

char* PutEventJson(char* p, std::int64_t code) {
    if (const std::optional<std::string_view> word = EventWord(code)) return PutJsonText(p, *word);
    *p++ = '"';
    p = PutDecimal(p, code);
    *p++ = '"';
    return p;
}

}  // namespace

// Written straight into one line buffer, kept from message to message: a JSON
// tree per message cost more than everything else ovahost does with it. Room
// is made once for the members of bounded length and once per text. The
// members and their order are JsonObject's (the other views' writer):
//   {"frame":4,"time":"...","src":"...","dst":"...","event":"220",
//    "attributes":{...},"line":{"code":220,"text":"...","lines":1}}
void JsonlWriter::OnMessage(const MessageRecord& decoded) {
    const MessageRecord& message = decoded;
    reading_.Read(decoded, options_);
    char* p = line_.Start(kBoundedRoom);
    p = PutLiteral(p, "{\"frame\":");
    p = PutDecimal(p, message.meta.frame);
    if (options_.files.size() > 1 && message.meta.fileIndex < options_.files.size()) {
        const std::string& file = options_.files[message.meta.fileIndex];
        p = line_.Room(p, JsonTextBound(file.size()) + kBoundedRoom);
        p = PutLiteral(p, ",\"file\":");
        p = PutJsonText(p, file);
    }
    p = PutLiteral(p, ",\"time\":\"");
    p = PutTime(p, message.meta.seconds, message.meta.microseconds);
    p = PutLiteral(p, "\",\"src\":\"");
    p = endpoints_.Put(p, message.src);
    p = PutLiteral(p, "\",\"dst\":\"");
    p = endpoints_.Put(p, message.dst);
    p = PutLiteral(p, "\",\"event\":");
    const std::optional<std::int64_t> code = reading_.EventCode();
    EventText* kept = code && *code >= 0 && *code < kKeptEvents
                          ? &eventTexts_[static_cast<std::size_t>(*code)]
                          : nullptr;
    if (kept != nullptr && kept->length == 0) {
        // Written once in a buffer of its own; kept only when it fits.
        char text[JsonTextBound(kMaxDecimalLength) + kBoundedRoom];
        const std::size_t length = static_cast<std::size_t>(PutEventJson(text, *code) - text);
        if (length <= kKeptEventText) {
            std::memcpy(kept->text.data(), text, length);
            kept->length = length;
        } else {
            kept = nullptr;
        }
    }
    if (kept != nullptr) {
        p = line_.Room(p, kKeptEventText + kBoundedRoom);
        std::memcpy(p, kept->text.data(), kKeptEventText);
        p += kept->length;
    } else if (code) {
        p = line_.Room(p, EventJsonBound(*code) + kBoundedRoom);
        p = PutEventJson(p, *code);
    } else {
        p = PutLiteral(p, "null");
    }

    // An object keeps each name once: where it was first written, with the
    // value it was last written with.
    attributeOrder_.clear();
    for (const NamedValue& named : decoded.attributes) {
        bool seen = false;
        for (auto& [first, last] : attributeOrder_) {
            // The driver gives each name one place: the same place is the same name.
            if ((first->name.data() == named.name.data() &&
                 first->name.size() == named.name.size()) ||
                first->name == named.name) {
                last = &named.value;
                seen = true;
                break;
            }
        }
        if (!seen) attributeOrder_.emplace_back(&named, &named.value);
    }
    p = PutLiteral(p, ",\"attributes\":{");
    for (std::size_t i = 0; i < attributeOrder_.size(); ++i) {
        const NamedValue& first = *attributeOrder_[i].first;
        const AttributeValue& value = *attributeOrder_[i].second;
        const AttributeNames::Entry& slot = names_.Of(first.name, value.id);
        p = line_.Room(p, slot.key.size() + JsonValueBound(value) + kBoundedRoom);
        if (i != 0) *p++ = ',';
        if (slot.key.size() <= AttributeNames::kShortKey) {
            std::memcpy(p, slot.shortKey.data(), AttributeNames::kShortKey);
            p += slot.key.size();
        } else {
            p = PutBytes(p, slot.key);
        }
        p = PutJsonValue(p, value, slot.kind);
    }
    *p++ = '}';

    const ControlLine reading = ReadControlLine(reading_.Shown(), reading_.FromServer());
    p = line_.Room(p, JsonTextBound(reading.text.size()) + JsonTextBound(reading.verb.size()) +
                          JsonTextBound(reading.argument.size()) + kBoundedRoom);
    if (reading.isReply) {
        p = PutLiteral(p, ",\"line\":{\"code\":");
        p = PutDecimal(p, std::int64_t{reading.code});
        p = PutLiteral(p, ",\"text\":");
        p = PutJsonText(p, reading.text);
    } else {
        p = PutLiteral(p, ",\"line\":{\"verb\":");
        p = PutJsonText(p, reading.verb);
        p = PutLiteral(p, ",\"argument\":");
        p = PutJsonText(p, reading.argument);
    }
    p = PutLiteral(p, ",\"lines\":");
    p = PutDecimal(p, std::uint64_t{reading.lines});
    *p++ = '}';
    if (const char* end = EndWord(decoded.end)) {
        p = PutLiteral(p, ",\"end\":");
        p = PutJsonText(p, end);
    }
    if (decoded.decodeStatus != kOvaOk) {
        p = PutLiteral(p, ",\"decodeStatus\":\"");
        p = PutHex32(p, static_cast<std::uint32_t>(decoded.decodeStatus));
        *p++ = '"';
    }
    if (decoded.displayed) {
        const std::string text = reading_.FrameText(decoded);
        p = line_.Room(p, JsonTextBound(text.size()) + kBoundedRoom);
        p = PutLiteral(p, ",\"display\":");
        p = PutJsonText(p, text);
        if (decoded.displayStatus != kOvaOk) {
            p = PutLiteral(p, ",\"displayStatus\":\"");
            p = PutHex32(p, static_cast<std::uint32_t>(decoded.displayStatus));
            *p++ = '"';
        }
    }
    p = PutLiteral(p, "}\n");
    out_.WriteRecord(line_.View(p));
}

}  // namespace ovahost

// The two printed forms of a decoded message: a readable line, and one JSON
// object per line. Both show what the decoder wrote and, beside it, the
// host's own reading of the line (ControlLine), with passwords masked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/MessageRecord.h"
#include "output/Formatting.h"
#include "output/OutputStream.h"
#include "output/PasswordMask.h"
#include "output/ValueWriter.h"

namespace ovahost {

// Bytes of a command's argument or a reply's text shown in a text line;
// longer ones end in ...(N bytes). JSON holds them whole.
inline constexpr std::size_t kShownTextBytes = 100;

struct OutputOptions {
    bool showPasswords = false;
    // Capture file names by PacketMeta::fileIndex; named in the output only
    // when there are several.
    std::vector<std::string> files;
};

// What the writers show of one message, worked out once for both forms: the
// password ranges and the message with them masked.
class MessageReading {
public:
    // Reused from message to message.
    void Read(const MessageRecord& decoded, const OutputOptions& options);

    std::string_view Shown() const { return shown_; }  // the bytes, passwords masked
    bool FromServer() const { return fromServer_; }
    // The event attribute's last value (null when the decoder wrote none),
    // and its code (empty for none or for text).
    const AttributeValue* Event() const { return event_; }
    std::optional<std::int64_t> EventCode() const { return eventCode_; }
    // The frame text, passwords masked.
    std::string FrameText(const MessageRecord& decoded) const;

private:
    PasswordMask mask_;
    std::vector<ByteRange> none_;
    const std::vector<ByteRange>* ranges_ = &none_;
    std::string_view bytes_;
    std::string masked_;
    std::string_view shown_;
    bool fromServer_ = false;
    const AttributeValue* event_ = nullptr;
    std::optional<std::int64_t> eventCode_;
};

// What the lines show of an attribute name, worked out once per attribute id
// instead of once per message: the text line's label, the kind of its value,
// and the JSON key.
class AttributeNames {
public:
    static constexpr std::size_t kShortKey = 64;
    struct Entry {
        bool filled = false;
        std::string name;
        std::string label;  // LabelOf(name)
        AttributeKind kind = AttributeKind::Number;
        std::string key;  // "name": (the name escaped, and the colon)
        // A key of up to kShortKey bytes, copied whole (a copy of fixed size
        // is a few moves, not a call).
        std::array<char, kShortKey> shortKey{};
        // Where the name was read from last. A record's names stay where
        // they are, unchanged, for the driver's lifetime (MessageRecord.h),
        // which is the writer's: the same place and length is the same
        // name, and only a name read from elsewhere is compared byte by byte.
        const char* nameData = nullptr;
    };
    const Entry& Of(std::string_view name, std::int32_t id) {
        const auto index = static_cast<std::uint32_t>(id);  // a negative id is far above
        if (index < byId_.size()) {
            Entry& entry = byId_[index];
            if (entry.nameData == name.data() && entry.name.size() == name.size() && entry.filled) {
                return entry;
            }
        }
        return Fill(name, id);
    }

private:
    const Entry& Fill(std::string_view name, std::int32_t id);

    // Attribute ids below this have their entries kept.
    static constexpr std::size_t kKeptIds = 1024;
    std::vector<Entry> byId_;
    Entry uncached_;
};

// The text of the two endpoints written last: the messages of a connection
// go back and forth between the same two, each written once per run of
// messages instead of twice per message.
class EndpointTexts {
public:
    // PutEndpoint's text at `p` (room for kMaxEndpointLength bytes).
    char* Put(char* p, const Endpoint& endpoint) {
        for (const Slot& slot : slots_) {
            if (slot.length != 0 && slot.endpoint == endpoint) {
                std::memcpy(p, slot.text.data(), kMaxEndpointLength);
                return p + slot.length;
            }
        }
        Slot& slot = slots_[next_];
        next_ ^= 1;
        slot.endpoint = endpoint;
        slot.length =
            static_cast<std::size_t>(PutEndpoint(slot.text.data(), endpoint) - slot.text.data());
        std::memcpy(p, slot.text.data(), kMaxEndpointLength);
        return p + slot.length;
    }

private:
    struct Slot {
        Endpoint endpoint;
        std::size_t length = 0;  // 0 while empty
        // The text, and the byte after it that PutEndpoint may write over.
        std::array<char, kMaxEndpointLength + 1> text{};
    };
    std::array<Slot, 2> slots_;
    std::size_t next_ = 0;
};

// 12 2024-05-01T12:34:56.123456Z 10.0.0.1:40000 > 10.0.0.2:21 RETR proto=FTP(2) file="a b.txt" |
// RETR "a b.txt"
class TextWriter final : public IMessageConsumer {
public:
    TextWriter(OutputStream& out, OutputOptions options)
        : out_(out), options_(std::move(options)) {}
    void OnMessage(const MessageRecord& decoded) override;

private:
    OutputStream& out_;
    OutputOptions options_;
    MessageReading reading_;
    AttributeNames names_;
    EndpointTexts endpoints_;
    LineBuffer line_;  // reused from message to message
};

// {"frame":12,"time":"...","src":"10.0.0.1:40000","dst":"10.0.0.2:21","event":"RETR",
//  "attributes":{"ATTR_ID_INTERNET_PROT_INDICATION":2,...},"line":{"verb":"RETR","argument":"a
//  b.txt"}}
class JsonlWriter final : public IMessageConsumer {
public:
    JsonlWriter(OutputStream& out, OutputOptions options)
        : out_(out), options_(std::move(options)) {}
    void OnMessage(const MessageRecord& decoded) override;

private:
    OutputStream& out_;
    OutputOptions options_;
    MessageReading reading_;
    // Reused from message to message.
    LineBuffer line_;
    // Each name once: its first attribute and its last value.
    std::vector<std::pair<const NamedValue*, const AttributeValue*>> attributeOrder_;
    AttributeNames names_;
    EndpointTexts endpoints_;
    // The event member's value of the codes below kKeptEvents ("RETR" with
    // its quotes), written the long way once per code and copied whole after.
    static constexpr std::int64_t kKeptEvents = 64;
    static constexpr std::size_t kKeptEventText = 32;
    struct EventText {
        std::size_t length = 0;  // 0: not written yet
        std::array<char, kKeptEventText> text{};
    };
    std::array<EventText, kKeptEvents> eventTexts_{};
};

}  // namespace ovahost

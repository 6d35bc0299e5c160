// The two printed forms of a decoded message: a readable line, and one JSON
// object per line. Both show what the decoder wrote and, beside it, the
// host's own reading of the line (ControlLine), with passwords masked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/MessageRecord.h"
#include "output/OutputStream.h"
#include "output/PasswordMask.h"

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
    std::string line_;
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
    // Attribute ids below this have their names' JSON strings kept.
    static constexpr std::size_t kQuotedNameSlots = 1024;
    struct QuotedNameSlot {
        bool filled = false;
        std::string name;
        std::string quoted;  // "name", escaped
    };
    // The JSON string of an attribute name: escaped once per id, not per message.
    std::string_view QuotedName(std::string_view name, std::int32_t id);

    OutputStream& out_;
    OutputOptions options_;
    MessageReading reading_;
    // Reused from message to message.
    std::string line_;
    std::vector<std::pair<std::string_view, const AttributeValue*>> attributeOrder_;
    std::vector<QuotedNameSlot> quotedNames_;  // by attribute id
    std::string uncachedName_;
};

}  // namespace ovahost

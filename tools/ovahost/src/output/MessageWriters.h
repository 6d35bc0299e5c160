// The two printed forms of a decoded message: a readable line, and one JSON
// object per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/MessageRecord.h"

namespace ovahost {

struct OutputOptions {
    bool showPasswords = false;
    // Capture file names by PacketMeta::fileIndex; named in the output only
    // when there are several.
    std::vector<std::string> files;
};

// 12 2024-05-01T12:34:56.123456Z 10.0.0.1:40000 > 10.0.0.2:21 RETR proto=2 file="a b.txt"
class TextWriter final : public IMessageConsumer {
public:
    TextWriter(std::FILE* out, OutputOptions options) : out_(out), options_(std::move(options)) {}
    void OnMessage(const MessageRecord& decoded) override;

private:
    std::FILE* out_;
    OutputOptions options_;
};

// {"frame":12,"time":"...","src":"10.0.0.1:40000","dst":"10.0.0.2:21","event":"RETR",
//  "attributes":{"ATTR_ID_INTERNET_PROT_INDICATION":2,...}}
class JsonlWriter final : public IMessageConsumer {
public:
    JsonlWriter(std::FILE* out, OutputOptions options) : out_(out), options_(std::move(options)) {}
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

    std::FILE* out_;
    OutputOptions options_;
    // Reused from message to message.
    std::string line_;
    std::vector<std::pair<std::string_view, const AttributeValue*>> attributeOrder_;
    std::vector<QuotedNameSlot> quotedNames_;  // by attribute id
    std::string uncachedName_;
};

// Each byte as the code point of the same value, in UTF-8: every byte
// round-trips through a JSON string.
std::string BytesAsCodePoints(std::string_view bytes);

}  // namespace ovahost

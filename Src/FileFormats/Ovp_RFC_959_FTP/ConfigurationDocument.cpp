// The configuration document: the decoder's name, family, version and vendor,
// and one Binding line per binding.
//
// <?xml version="1.0"?>
// <Ovela:ProtocolDecoder Name="FTP" Family="RFC" Version="1.0" Vendor="Ovela Ltd.">
// <Ovela:Binding Value="20" Host="TCP" Type="TCP/UDP Port" Name="FTP-Data"/>
// <Ovela:Binding Value="21" Host="TCP" Type="TCP/UDP Port" Name="FTP-Control"/>
// </Ovela:ProtocolDecoder>
#include <cstring>
#include <limits>
#include <string_view>

#include "ModuleDescriptor.h"

namespace {

constexpr std::uint32_t kMinorVersionMask = 0xFFFFu;
constexpr int kMajorVersionShift = 16;

// Attribute values are escaped so that a descriptor text holding one of the
// characters XML reserves still gives a well-formed document. The module's
// own texts hold none, so its document reads exactly as its texts do.
void AppendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
                break;
        }
    }
}

void AppendAttribute(std::string& out, std::string_view attribute, std::string_view value) {
    out += ' ';
    out += attribute;
    out += "=\"";
    AppendEscaped(out, value);
    out += '"';
}

// The host reads lengths as signed 32-bit numbers; a document can never come
// near that, but the conversion still must not wrap.
std::int32_t ToStoredLength(std::size_t length) {
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(length < kMax ? length : kMax);
}

}  // namespace

std::string ModuleDescriptor::BuildXMLConfig(const char* extra) const {
    std::string xml = "<?xml version=\"1.0\"?>\n";

    xml += "<Ovela:ProtocolDecoder";
    AppendAttribute(xml, "Name", name);
    AppendAttribute(xml, "Family", family);
    AppendAttribute(xml, "Version",
                    std::to_string(version >> kMajorVersionShift) + "." +
                        std::to_string(version & kMinorVersionMask));
    AppendAttribute(xml, "Vendor", vendor);
    xml += ">\n";

    // The caller's own markup: taken as it is, no line end added.
    if (extra != nullptr) {
        xml += extra;
    }

    for (const ProtocolBinding& binding : bindings) {
        xml += "<Ovela:Binding";
        AppendAttribute(xml, "Value", std::to_string(binding.value));
        AppendAttribute(xml, "Host", binding.host);
        AppendAttribute(xml, "Type", binding.type);
        if (!binding.name.empty()) {
            AppendAttribute(xml, "Name", binding.name);
        }
        xml += "/>\n";
    }

    xml += "</Ovela:ProtocolDecoder>\n";
    return xml;
}

OvaStatus ModuleDescriptor::GetXMLConfig(char* buffer, std::int32_t size, std::int32_t* length,
                                         const char* extra) const {
    const std::string xml = BuildXMLConfig(extra);

    // A negative size is no room at all: the caller learns the size it needs.
    if (buffer != nullptr && size > 0) {
        const std::size_t room = static_cast<std::size_t>(size) - 1;
        const std::size_t copied = xml.size() < room ? xml.size() : room;
        std::memcpy(buffer, xml.data(), copied);
        buffer[copied] = '\0';
        if (length != nullptr) {
            *length = ToStoredLength(xml.size());
        }
    } else if (length != nullptr) {
        *length = ToStoredLength(xml.size() + 1);
    }
    return kOvaOk;
}

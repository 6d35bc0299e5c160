#include "config/DecoderConfig.h"

#include <charconv>
#include <pugixml.hpp>

namespace ovahost {
namespace {

constexpr const char* kDecoderElement = "Ovela:ProtocolDecoder";
constexpr const char* kBindingElement = "Ovela:Binding";
constexpr std::string_view kTcpHost = "TCP";
constexpr unsigned kMaxPort = 65535;

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > kMaxPort) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<DecoderConfig> ParseDecoderConfig(std::string_view xml, std::string& error) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
    if (!parsed) {
        error = std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
        return std::nullopt;
    }
    const pugi::xml_node decoder = document.child(kDecoderElement);
    if (!decoder) {
        error = std::string("no <") + kDecoderElement + "> element";
        return std::nullopt;
    }
    DecoderConfig config;
    config.name = decoder.attribute("Name").value();
    config.family = decoder.attribute("Family").value();
    config.version = decoder.attribute("Version").value();
    config.vendor = decoder.attribute("Vendor").value();
    for (const pugi::xml_node node : decoder.children(kBindingElement)) {
        DecoderBinding binding{node.attribute("Value").value(), node.attribute("Host").value(),
                               node.attribute("Type").value(), node.attribute("Name").value()};
        if (binding.host == kTcpHost) {
            const std::optional<std::uint16_t> port = ParsePort(binding.value);
            if (!port) {
                error = "binding Value \"" + binding.value + "\" is not a TCP port";
                return std::nullopt;
            }
            config.tcpPorts.insert(*port);
        }
        config.bindings.push_back(std::move(binding));
    }
    return config;
}

std::optional<std::string> FetchConfigDocument(OvaProtocolModuleGetXMLConfigFn getXMLConfig,
                                               std::string& error) {
    std::int32_t needed = 0;
    getXMLConfig(nullptr, 0, &needed);
    if (needed <= 0 || needed > kMaxConfigDocument) {
        error =
            "the module reports a configuration document of " + std::to_string(needed) + " bytes";
        return std::nullopt;
    }
    std::string buffer(static_cast<std::size_t>(needed), '\0');
    std::int32_t length = 0;
    getXMLConfig(buffer.data(), needed, &length);
    if (length < 0 || length >= needed) {
        error = "the module's configuration document does not fit the size it reported";
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

}  // namespace ovahost

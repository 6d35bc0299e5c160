// The module's configuration document: which decoder it is and where the host
// applies it.
//
//   <Ovela:ProtocolDecoder Name="FTP" Family="RFC" Version="1.0" Vendor="...">
//   <Ovela:Binding Value="21" Host="TCP" Type="TCP/UDP Port" Name="FTP-Control"/>
//   </Ovela:ProtocolDecoder>
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "IOvaProtocolDecoder.h"

namespace ovahost {

struct DecoderBinding {
    std::string value;
    std::string host;
    std::string type;
    std::string name;
};

struct DecoderConfig {
    std::string name;
    std::string family;
    std::string version;
    std::string vendor;
    std::vector<DecoderBinding> bindings;
    std::set<std::uint16_t> tcpPorts;  // the Value of every binding whose Host is "TCP"
};

// Longest document accepted from a module.
inline constexpr std::int32_t kMaxConfigDocument = 1 << 20;

// Empty with `error` set when the text is no XML, has no decoder element, or
// a TCP binding's Value is not a port number.
std::optional<DecoderConfig> ParseDecoderConfig(std::string_view xml, std::string& error);

// Asks the export for the size, then for the document.
std::optional<std::string> FetchConfigDocument(OvaProtocolModuleGetXMLConfigFn getXMLConfig,
                                               std::string& error);

}  // namespace ovahost

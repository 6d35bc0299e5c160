// The data-channel endpoints that PORT, EPRT, 227 and 229 name, read by the
// host from the text (RFC 959 section 4.1.2, RFC 2428). Each takes a counted
// window and answers nothing for text it cannot read whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "TcpSegment.h"

namespace ovahost {

// PORT 192,168,0,10,4,1 -> the argument "192,168,0,10,4,1" -> 192.168.0.10:1025
std::optional<Endpoint> ParsePortArgument(std::string_view argument);
// 227 Entering Passive Mode (192,168,0,1,19,137). -> 192.168.0.1:5001
std::optional<Endpoint> ParsePassiveReply(std::string_view text);
// EPRT |2|2001:db8::1|5282| -> [2001:db8::1]:5282
std::optional<Endpoint> ParseExtendedPort(std::string_view argument);
// 229 Entering Extended Passive Mode (|||6446|) -> 6446
std::optional<std::uint16_t> ParseExtendedPassiveReply(std::string_view text);

// "10.0.0.1" or "2001:db8::1"; nothing for any other text.
std::optional<IpAddress> ParseAddress(std::string_view text);
// The same address, with IPv4-mapped IPv6 and IPv4 taken as one.
bool SameHost(const IpAddress& a, const IpAddress& b);

}  // namespace ovahost

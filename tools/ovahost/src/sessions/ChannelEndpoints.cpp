#include "sessions/ChannelEndpoints.h"

#include <arpa/inet.h>

#include <array>
#include <string>

#include "OvaAscii.h"

namespace ovahost {
namespace {

// Up to three digits, 0..255, at `at`; advances past them.
std::optional<unsigned> ReadByte(std::string_view text, std::size_t& at) {
    unsigned value = 0;
    std::size_t digits = 0;
    while (at < text.size() && OvaIsAsciiDigit(text[at])) {
        if (++digits > 3) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        ++at;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    return value;
}

// Six comma-separated numbers from `at`: h1,h2,h3,h4,p1,p2. Blanks after a
// comma are taken, as some clients write "PORT 10, 0, 0, 1, 4, 1".
std::optional<Endpoint> ReadSixNumbers(std::string_view text, std::size_t at) {
    std::array<unsigned, 6> n{};
    for (std::size_t i = 0; i < n.size(); ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != ',') return std::nullopt;
            ++at;
            while (at < text.size() && text[at] == ' ') ++at;
        }
        const std::optional<unsigned> value = ReadByte(text, at);
        if (!value) return std::nullopt;
        n[i] = *value;
    }
    // A seventh number means the text is not what it seems.
    if (at < text.size() && (OvaIsAsciiDigit(text[at]) || text[at] == ',')) return std::nullopt;
    Endpoint endpoint;
    for (std::size_t i = 0; i < 4; ++i) endpoint.address.bytes[i] = static_cast<std::uint8_t>(n[i]);
    endpoint.port = static_cast<std::uint16_t>(n[4] * 256 + n[5]);
    return endpoint;
}

// A port number of 1..65535 digits between `from` and `to`.
std::optional<std::uint16_t> ReadPort(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (!OvaIsAsciiDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<IpAddress> ParseAddress(std::string_view text) {
    if (text.empty() || text.size() > 45) return std::nullopt;
    const std::string copy(text);  // inet_pton needs its NUL
    IpAddress address;
    if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) return address;
    address.v6 = true;
    if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) return address;
    return std::nullopt;
}

bool SameHost(const IpAddress& a, const IpAddress& b) {
    if (a == b) return true;
    const IpAddress& v4 = a.v6 ? b : a;
    const IpAddress& v6 = a.v6 ? a : b;
    if (v4.v6 || !v6.v6) return false;
    static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0,    0,
                                                             0, 0, 0, 0, 0xFF, 0xFF};
    for (std::size_t i = 0; i < kMapped.size(); ++i) {
        if (v6.bytes[i] != kMapped[i]) return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (v6.bytes[12 + i] != v4.bytes[i]) return false;
    }
    return true;
}

std::optional<Endpoint> ParsePortArgument(std::string_view argument) {
    std::size_t at = 0;
    while (at < argument.size() && argument[at] == ' ') ++at;
    std::optional<Endpoint> endpoint = ReadSixNumbers(argument, at);
    if (!endpoint) return std::nullopt;
    return endpoint;
}

std::optional<Endpoint> ParsePassiveReply(std::string_view text) {
    // The numbers may stand in parentheses or not ("227 =10,0,0,1,4,1" is
    // seen from old servers): the first run of six that reads whole.
    const std::size_t start = text.size() >= 4 ? 4 : text.size();  // past "227 "
    for (std::size_t at = start; at < text.size(); ++at) {
        if (!OvaIsAsciiDigit(text[at]) || (at > 0 && OvaIsAsciiDigit(text[at - 1]))) continue;
        if (std::optional<Endpoint> endpoint = ReadSixNumbers(text, at)) return endpoint;
    }
    return std::nullopt;
}

std::optional<Endpoint> ParseExtendedPort(std::string_view argument) {
    while (!argument.empty() && argument.front() == ' ') argument.remove_prefix(1);
    while (!argument.empty() && argument.back() == ' ') argument.remove_suffix(1);
    // <d><proto><d><address><d><port><d>, the delimiter any printable byte.
    if (argument.size() < 7) return std::nullopt;
    const char d = argument.front();
    if (d < 33 || d > 126 || argument.back() != d) return std::nullopt;
    const std::string_view inner = argument.substr(1, argument.size() - 2);
    const std::size_t first = inner.find(d);
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = inner.find(d, first + 1);
    if (second == std::string_view::npos || inner.find(d, second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view protocol = inner.substr(0, first);
    const std::optional<IpAddress> address =
        ParseAddress(inner.substr(first + 1, second - first - 1));
    const std::optional<std::uint16_t> port = ReadPort(inner.substr(second + 1));
    if (!address || !port) return std::nullopt;
    if ((protocol == "1" && address->v6) || (protocol == "2" && !address->v6)) return std::nullopt;
    if (protocol != "1" && protocol != "2") return std::nullopt;
    return Endpoint{*address, *port};
}

std::optional<std::uint16_t> ParseExtendedPassiveReply(std::string_view text) {
    // (<d><d><d><port><d>): the host is the control connection's server.
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos || open + 6 > text.size()) return std::nullopt;
    const char d = text[open + 1];
    if (d < 33 || d > 126 || text[open + 2] != d || text[open + 3] != d) return std::nullopt;
    const std::size_t end = text.find(d, open + 4);
    if (end == std::string_view::npos || end + 1 >= text.size() || text[end + 1] != ')') {
        return std::nullopt;
    }
    return ReadPort(text.substr(open + 4, end - open - 4));
}

}  // namespace ovahost

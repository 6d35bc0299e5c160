// What the transfer tracker reads of FTP control text: a command's word and
// argument and a reply's code (as the host reads every line, ControlLine), the
// data port of a 229 reply or an EPRT command, and which reply codes a command
// can draw (RFC 959 section 5.4).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TcpSegment.h"

namespace ovahost {

struct ConnectionCookie;  // driver/MessageRecord.h

// What the decoder wrote for one attribute.
struct DecoderValue {
    bool isText = false;
    std::int64_t number = 0;
    std::string_view text;  // the decoder's text, valid while its message is handed on
};

// What the tracker knows of one control message: where it came from, its
// command or reply code, its place in its direction's stream, and the
// attributes the decoder wrote for it, by name. The views point into the
// message and the decoder's values: valid while the message is handed on.
struct ControlFacts {
    Endpoint src;
    Endpoint dst;
    bool fromServer = false;
    PacketMeta meta;        // the packet that carried the message's last byte
    std::string_view text;  // the whole message, line end included

    // Position of the message's first byte in its direction; empty when the
    // stream stage gives none.
    std::optional<std::uint64_t> offset;
    // How far the other direction had been acknowledged by the segment that
    // carried the message's first byte.
    std::optional<std::uint64_t> peerAcked;
    // The control connection's id and cookie, when the stream stage gave
    // them: the tracker keeps the connection's dialogue in the cookie.
    std::uint64_t connection = 0;
    ConnectionCookie* cookie = nullptr;

    std::string command;        // client: the command word, upper case ("RETR")
    std::string_view argument;  // client: the rest of the line, without the line end
    int replyCode = 0;          // server: 100..599, 0 when the text has none
    std::vector<std::pair<std::string_view, DecoderValue>> attributes;

    const DecoderValue* Find(std::string_view name) const;

    // Command word and argument, or reply code, read from the message text
    // into this object, for the next message: the attributes and positions
    // are emptied, their storage kept.
    void ReadText(std::string_view bytes, bool fromServer);
};

// 229 Entering Extended Passive Mode (|||6446|)
// The port of a 229 reply (RFC 2428 section 3: any printable delimiter, no
// address); empty when the text holds none.
std::optional<std::uint16_t> ExtendedPassivePort(std::string_view text);

// EPRT |2|1080::8:800:200C:417A|5282|
// The endpoint an EPRT argument names (RFC 2428 section 2: 1 = IPv4,
// 2 = IPv6); empty when it is malformed.
std::optional<Endpoint> ExtendedPortEndpoint(std::string_view argument);

// Whether `code` is a reply that `command` (upper case) can draw: for a
// transfer command, `preliminary` tells whether its 1xx came already, which
// decides between the codes of a refusal and those that end a transfer.
// A command the table does not know fits any final reply (its server may
// answer it any way), but no preliminary one.
bool ReplyFits(std::string_view command, int code, bool preliminary);

// The same test in two steps, for a command whose replies are weighed many
// times: its word looked up once (ReplyRuleOf), then each reply code tested
// against what was found.
struct ReplyRule {
    bool transfer = false;  // a transfer command
    int set = -1;           // else its entry of the reply table; -1: none
};
ReplyRule ReplyRuleOf(std::string_view command);
bool ReplyFits(const ReplyRule& rule, int code, bool preliminary);

}  // namespace ovahost

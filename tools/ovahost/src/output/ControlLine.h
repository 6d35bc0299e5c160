// The host's own reading of an FTP control message, shown by every view
// beside what the decoder wrote, and the byte count that a 150 reply
// announces. Views into the message: valid while it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "OvaAscii.h"

namespace ovahost {

// What separates a verb from its argument: blanks, tabs, and the NUL that
// some clients send.
constexpr bool IsVerbSeparator(char c) { return OvaIsBlank(c) || c == '\0'; }

struct ControlLine {
    bool isReply = false;
    // Command: the first word as sent ("RETR", "pass") and the rest of the
    // first line after the blanks that follow it, without the line end.
    std::string_view verb;
    std::string_view argument;
    // Reply: its three-digit code and the text of its first line after the
    // code and the separator (' ' or '-'), without the line end.
    int code = 0;
    std::string_view text;
    // Lines in the message (a multi-line reply has several; the last may lack
    // its line end).
    std::size_t lines = 0;
};

// "RETR a b.txt\r\n" -> verb RETR, argument "a b.txt";
// "211-Features:\r\n MDTM\r\n211 End\r\n" (from the server) -> 211, "Features:", 3 lines.
// A message from the server that does not start with three digits is read as
// a command would be (code 0).
ControlLine ReadControlLine(std::string_view bytes, bool fromServer);

// Digits of a byte count that always fit in 64 bits.
inline constexpr std::size_t kMaxExactCountDigits = 19;

struct ByteCount {
    std::uint64_t value = 0;  // UINT64_MAX when saturated
    bool saturated = false;   // the text held more than 2^64-1
};

// 150 Opening BINARY mode data connection for report (1).pdf (5 bytes).
// The last "(N bytes)" of the text (any case, blanks between): a file name
// may hold parentheses of its own, the size comes after it. Failing that,
// the last "(N)". Counts up to 2^64-1 are exact; larger ones saturate.
std::optional<ByteCount> AnnouncedByteCount(std::string_view text);

}  // namespace ovahost

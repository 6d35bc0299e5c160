// Which bytes of the control messages are passwords, as the decoder reads
// them: a line that begins with PASS in any case (the decoder's pattern has no
// blank after it) is a password line, and everything after the verb and its
// separators (blanks, tabs, NUL) up to the line end is its password. The
// state is kept per direction, so that a PASS line split over several
// messages (--segments, or a message cut at its size limit) is masked in each
// of its parts, one byte per segment included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TcpSegment.h"

namespace ovahost {

inline constexpr std::string_view kPasswordMask = "********";
// Directions whose line is still open that are remembered; beyond it the
// oldest-keyed is forgotten (its next bytes are read as a new line).
inline constexpr std::size_t kMaxOpenMaskLines = 65536;

// [first, last) of a message's bytes.
using ByteRange = std::pair<std::size_t, std::size_t>;

class PasswordMask {
public:
    // The password ranges of the next bytes sent from `src` to `dst`.
    // `decoderSaysPass`: the decoder classified this message as PASS, which
    // starts a password line here whatever came before.
    const std::vector<ByteRange>& Next(const Endpoint& src, const Endpoint& dst,
                                       std::string_view bytes, bool decoderSaysPass);

private:
    // Where a direction stands in its current line.
    struct LineState {
        std::uint8_t verbMatched = 0;  // bytes of "PASS" seen at the line's start
        bool otherLine = false;        // the line is not a password line
        bool inPassword = false;       // past the verb and its separators
    };
    std::map<std::pair<Endpoint, Endpoint>, LineState> open_;
    std::vector<ByteRange> ranges_;
};

// `bytes` with each range replaced by kPasswordMask.
std::string ApplyMask(std::string_view bytes, const std::vector<ByteRange>& ranges);

// A piece of the decoder's frame text with the passwords of `message` masked:
// a piece that renders the message byte for byte is masked at the same
// offsets; any other piece that holds a password's bytes is replaced by the
// mask as a whole.
std::string MaskFramePiece(std::string_view piece, std::string_view message,
                           const std::vector<ByteRange>& ranges);

}  // namespace ovahost

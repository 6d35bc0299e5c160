#include "output/PasswordMask.h"

#include <cstring>

#include "OvaAscii.h"
#include "output/ControlLine.h"

namespace ovahost {
namespace {

constexpr std::string_view kPassVerb = "PASS";

// The bytes end in their only LF, and the line does not begin with the four
// letters of the verb ("PA\n" and "USER x\r\n" do not; "pass\n" does): read
// from a line start, no byte of it is a password.
bool IsOneLineWithoutPassword(std::string_view bytes) {
    if (bytes.empty() || bytes.back() != '\n') return false;
    const std::size_t lineEnd = bytes.size() - 1;
    if (std::memchr(bytes.data(), '\n', lineEnd) != nullptr) return false;
    if (lineEnd < kPassVerb.size()) return true;
    for (std::size_t i = 0; i < kPassVerb.size(); ++i) {
        if (OvaAsciiUpper(bytes[i]) != kPassVerb[i]) return true;
    }
    return false;
}

}  // namespace

// PASS<TAB>secret\r\n -> [5, 11); "PA" then "SS x\r\n" -> [], then [3, 4)
const std::vector<ByteRange>& PasswordMask::Next(const Endpoint& src, const Endpoint& dst,
                                                 std::string_view bytes, bool decoderSaysPass) {
    ranges_.clear();
    const auto key = std::make_pair(src, dst);
    // A message the decoder calls PASS starts a line of its own.
    LineState state;
    if (!decoderSaysPass && !open_.empty()) {
        if (const auto it = open_.find(key); it != open_.end()) state = it->second;
    }
    // Most messages are one whole line, at a line start, that is no password
    // line: nothing to mask, and the direction is at a line start after it.
    if (state.verbMatched == 0 && !state.otherLine && !state.inPassword &&
        IsOneLineWithoutPassword(bytes)) {
        if (!open_.empty()) open_.erase(key);
        return ranges_;
    }
    std::size_t rangeStart = 0;
    bool inRange = false;
    const auto closeRange = [&](std::size_t end) {
        if (inRange) ranges_.emplace_back(rangeStart, end);
        inRange = false;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            closeRange(i);
            state = LineState{};
            continue;
        }
        // CR LF ends the line; a CR inside a password is part of it.
        if (c == '\r' && (!state.inPassword || i + 1 == bytes.size() || bytes[i + 1] == '\n')) {
            closeRange(i);
            state.inPassword = false;
            state.otherLine = true;
            continue;
        }
        if (state.otherLine) continue;
        if (state.inPassword) {
            if (!inRange) {
                rangeStart = i;
                inRange = true;
            }
            continue;
        }
        if (state.verbMatched < kPassVerb.size()) {
            if (OvaAsciiUpper(c) == kPassVerb[state.verbMatched]) {
                ++state.verbMatched;
            } else {
                state.otherLine = true;
            }
            continue;
        }
        // After the verb: its separators, then the password.
        if (IsVerbSeparator(c)) continue;
        state.inPassword = true;
        rangeStart = i;
        inRange = true;
    }
    closeRange(bytes.size());
    const bool atLineStart = state.verbMatched == 0 && !state.otherLine && !state.inPassword;
    if (atLineStart) {
        open_.erase(key);
    } else {
        if (open_.size() >= kMaxOpenMaskLines && !open_.contains(key)) open_.erase(open_.begin());
        open_[key] = state;
    }
    return ranges_;
}

std::string ApplyMask(std::string_view bytes, const std::vector<ByteRange>& ranges) {
    std::string out;
    std::size_t at = 0;
    for (const auto& [first, last] : ranges) {
        out.append(bytes.substr(at, first - at));
        out += kPasswordMask;
        at = last;
    }
    out.append(bytes.substr(at));
    return out;
}

std::string MaskFramePiece(std::string_view piece, std::string_view message,
                           const std::vector<ByteRange>& ranges) {
    if (ranges.empty()) return std::string(piece);
    if (piece.size() == message.size()) return ApplyMask(piece, ranges);
    for (const auto& [first, last] : ranges) {
        if (piece.find(message.substr(first, last - first)) != std::string_view::npos) {
            return std::string(kPasswordMask);
        }
    }
    return std::string(piece);
}

}  // namespace ovahost

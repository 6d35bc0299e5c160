// The capture clock that idle expiry runs on: it follows the packets' times
// forward, but one time far from its neighbours (a damaged record, a clock
// that jumped for one packet) does not move it. A jump, either way, is taken
// once kClockConfirmPackets packets in a row agree on it.
#pragma once

#include <cstdint>

namespace ovahost {

// Further than this from the clock, a packet time is "far off".
inline constexpr std::int64_t kClockJumpSeconds = 60 * 60;
inline constexpr int kClockConfirmPackets = 3;

class CaptureClock {
public:
    // The clock after a packet stamped `seconds`.
    std::int64_t Advance(std::int64_t seconds) {
        if (!started_) {
            started_ = true;
            now_ = seconds;
            return now_;
        }
        if (!FarFrom(seconds, now_)) {
            if (seconds > now_) now_ = seconds;
            agreeing_ = 0;
            return now_;
        }
        // Far off: counted, unless it is the start of a jump that the next
        // packets confirm.
        if (agreeing_ > 0 && !FarFrom(seconds, candidate_)) {
            ++agreeing_;
        } else {
            candidate_ = seconds;
            agreeing_ = 1;
        }
        ++farOff_;
        if (agreeing_ >= kClockConfirmPackets) {
            farOff_ -= static_cast<std::uint64_t>(agreeing_);
            now_ = candidate_;
            agreeing_ = 0;
        }
        return now_;
    }

    std::int64_t Now() const { return now_; }
    // The time to note for a packet stamped `seconds` (its connection's last
    // packet time): its own; a far-off one never earlier than the clock, so
    // that neither a stray time nor the first packets of a jump that is still
    // to be confirmed make a connection look idle.
    std::int64_t Stamp(std::int64_t seconds) const {
        return FarFrom(seconds, now_) && seconds < now_ ? now_ : seconds;
    }
    // Packets whose time was far from the clock and did not move it.
    std::uint64_t FarOffTimes() const { return farOff_; }

private:
    // |a - b| > kClockJumpSeconds for any two 64-bit times, without a
    // subtraction that overflows.
    static bool FarFrom(std::int64_t a, std::int64_t b) {
        const std::uint64_t distance =
            a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                   : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
        return distance > static_cast<std::uint64_t>(kClockJumpSeconds);
    }

    bool started_ = false;
    std::int64_t now_ = 0;
    std::int64_t candidate_ = 0;
    int agreeing_ = 0;
    std::uint64_t farOff_ = 0;
};

}  // namespace ovahost

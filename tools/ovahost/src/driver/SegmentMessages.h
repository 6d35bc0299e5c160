// --segments: each TCP payload to or from a bound port is one message, exactly
// as captured.
#pragma once

#include <cstdint>
#include <set>

#include "driver/MessageSink.h"

namespace ovahost {

class SegmentMessages final : public SegmentSink {
public:
    SegmentMessages(std::set<std::uint16_t> ports, MessageSink& next)
        : ports_(std::move(ports)), next_(next) {}

    void OnSegment(const TcpSegment& segment) override {
        if (segment.length == 0) return;
        if (!ports_.contains(segment.src.port) && !ports_.contains(segment.dst.port)) return;
        next_.OnMessage({segment.src, segment.dst, segment.meta, segment.payload, segment.length});
    }

private:
    std::set<std::uint16_t> ports_;
    MessageSink& next_;
};

}  // namespace ovahost

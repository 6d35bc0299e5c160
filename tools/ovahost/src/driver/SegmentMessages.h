// --segments: each TCP payload to or from a bound port is one message, exactly
// as captured.
#pragma once

#include <cstdint>
#include <set>

#include "TcpSegment.h"
#include "driver/MessageRecord.h"

namespace ovahost {

class SegmentMessages final : public SegmentSink {
public:
    SegmentMessages(std::set<std::uint16_t> ports, IMessageConsumer& next)
        : ports_(std::move(ports)), next_(next) {}

    void OnSegment(const TcpSegment& segment) override {
        if (segment.length == 0) return;
        if (!ports_.contains(segment.src.port) && !ports_.contains(segment.dst.port)) return;
        MessageRecord record;
        record.src = segment.src;
        record.dst = segment.dst;
        record.fromServer = ports_.contains(segment.src.port);
        record.meta = segment.meta;
        record.firstMeta = segment.meta;
        record.bytes = {reinterpret_cast<const char*>(segment.payload), segment.length};
        next_.OnMessage(record);
    }

private:
    std::set<std::uint16_t> ports_;
    IMessageConsumer& next_;
};

}  // namespace ovahost

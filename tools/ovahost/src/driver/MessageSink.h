// The stages after the packet path. The capture loop feeds TCP segments to a
// SegmentSink; a SegmentSink turns them into FTP messages for a MessageSink,
// which decodes and prints them. --segments makes every payload on a bound
// port one message (SegmentMessages); stream reassembly plugs in as another
// SegmentSink in front of the same MessageSink.
#pragma once

#include <cstdint>

#include "TcpSegment.h"

namespace ovahost {

struct FtpMessage {
    Endpoint src;
    Endpoint dst;
    PacketMeta meta;  // of the packet in which the message ended
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void OnMessage(const FtpMessage& message) = 0;
};

class SegmentSink {
public:
    virtual ~SegmentSink() = default;
    virtual void OnSegment(const TcpSegment& segment) = 0;
    // After the last segment of a capture file.
    virtual void OnFileEnd() {}
};

}  // namespace ovahost

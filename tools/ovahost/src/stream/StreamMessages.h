// The default message mode of ovahost: TCP segments are reassembled per
// control connection and handed to the message sink one FTP message at a
// time. Data connections go to an optional observer (the transfer tracker).
// Each capture file is read as a whole of its own: its connections are
// flushed at its end.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "StreamEngine.h"
#include "driver/MessageSink.h"

namespace ovahost {

class StreamMessages final : public SegmentSink, private IControlMessageSink {
public:
    StreamMessages(const std::set<std::uint16_t>& ports, MessageSink& next,
                   IDataConnectionObserver* data = nullptr,
                   IControlMessageSink* closed = nullptr)
        : engine_(ControlPorts(ports), *this, data),
          next_(next),
          closed_(closed) {}

    void OnSegment(const TcpSegment& segment) override { engine_.OnSegment(segment); }
    void OnFileEnd() override { engine_.Finish(); }

    // The message being handed on, during the next sink's OnMessage.
    const ControlMessage* Current() const { return current_; }
    StreamStats Stats() const { return engine_.Stats(); }

    // "2 messages cut at 65536 bytes, 1 gap (17 bytes), 40 retransmitted bytes"
    // for the summary: only the counts that are not zero; empty when all are.
    std::string SummaryText() const {
        const StreamStats s = engine_.Stats();
        std::string text;
        if (s.cutMessages != 0) {
            text += ", " + std::to_string(s.cutMessages) + " message" +
                    (s.cutMessages == 1 ? "" : "s") + " cut at " +
                    std::to_string(kMaxControlMessage) + " bytes";
        }
        if (s.gaps != 0) {
            text += ", " + std::to_string(s.gaps) + " gap" + (s.gaps == 1 ? "" : "s") + " (" +
                    std::to_string(s.gapBytes) + " bytes)";
        }
        if (s.retransmittedBytes != 0) {
            text += ", " + std::to_string(s.retransmittedBytes) + " retransmitted bytes";
        }
        return text.empty() ? text : text.substr(2);
    }

private:
    // The decoder is bound to the data port too, but what flows there is file
    // contents, never control text: those connections are data connections.
    static std::vector<std::uint16_t> ControlPorts(const std::set<std::uint16_t>& ports) {
        std::vector<std::uint16_t> control;
        for (std::uint16_t port : ports) {
            if (port != kFtpDataPort || ports.size() == 1) control.push_back(port);
        }
        return control;
    }

    void OnControlMessage(const ControlMessage& message) override {
        current_ = &message;
        next_.OnMessage(FtpMessage{message.src, message.dst, message.meta,
                                   reinterpret_cast<const std::uint8_t*>(message.bytes.data()),
                                   static_cast<std::uint32_t>(message.bytes.size())});
        current_ = nullptr;
    }
    void OnControlClosed(const Endpoint& client, const Endpoint& server) override {
        if (closed_ != nullptr) closed_->OnControlClosed(client, server);
    }

    StreamEngine engine_;
    MessageSink& next_;
    IControlMessageSink* closed_;
    const ControlMessage* current_ = nullptr;
};

}  // namespace ovahost

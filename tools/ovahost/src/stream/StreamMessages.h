// The default message mode of ovahost: TCP segments are reassembled per
// control connection and handed on one message record at a time (to the
// driver, which decodes it for every consumer). Data connections go to an
// optional observer (the transfer tracker). The files of one run are one
// capture: connections are flushed once, at its end.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "TcpSegment.h"
#include "driver/MessageRecord.h"
#include "stream/StreamEngine.h"

namespace ovahost {

class StreamMessages final : public SegmentSink {
public:
    StreamMessages(const std::set<std::uint16_t>& ports, IMessageConsumer& next,
                   IDataConnectionObserver* data = nullptr)
        : engine_(ControlPorts(ports), next, data) {}

    void OnSegment(const TcpSegment& segment) override { engine_.OnSegment(segment); }
    void OnCaptureEnd() override { engine_.Finish(); }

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

    StreamEngine engine_;
};

}  // namespace ovahost

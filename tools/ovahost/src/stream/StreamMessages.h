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

#include "OvaFtpModuleFacts.h"
#include "TcpSegment.h"
#include "driver/MessageRecord.h"
#include "stream/StreamEngine.h"

namespace ovahost {

class StreamMessages final : public SegmentSink {
public:
    // `maxConnections` and `memoryBudget`: a worker's share when several share the run.
    StreamMessages(const std::set<std::uint16_t>& ports, IMessageConsumer& next,
                   IDataConnectionObserver* data = nullptr,
                   std::size_t maxConnections = kMaxConnections,
                   std::size_t memoryBudget = kStreamMemoryBudget)
        : engine_(ControlPorts(ports), next, data, maxConnections, memoryBudget) {}

    StreamEngine& Engine() { return engine_; }

    void OnSegment(const TcpSegment& segment) override { engine_.OnSegment(segment); }
    void OnCaptureEnd() override { engine_.Finish(); }

    StreamStats Stats() const { return engine_.Stats(); }

    // "2 messages cut at 65536 bytes, 1 gap (17 bytes missing), 40 retransmitted
    // bytes" for the summary: only the counts that are not zero; empty when all are.
    // `files` names the capture files for the places of skipped line tails.
    std::string SummaryText(const std::vector<std::string>& files = {}) const {
        return SummaryTextOf(engine_.Stats(), files);
    }
    // The same for counters summed over several engines.
    static std::string SummaryTextOf(const StreamStats& s, const std::vector<std::string>& files) {
        std::string text;
        const auto add = [&text](std::uint64_t n, const std::string& words) {
            if (n != 0) text += ", " + std::to_string(n) + " " + words;
        };
        const auto plural = [](std::uint64_t n, const char* word) {
            return std::string(word) + (n == 1 ? "" : "s");
        };
        add(s.cutMessages, plural(s.cutMessages, "message") + " cut at " +
                               std::to_string(kMaxControlMessage) + " bytes");
        add(s.gaps, plural(s.gaps, "gap") + " (" + std::to_string(s.gapBytes) + " bytes)");
        add(s.retransmittedBytes, "retransmitted bytes");
        std::string places;
        for (const auto& [meta, length] : s.firstResyncs) {
            places += places.empty() ? " at " : ", ";
            if (files.size() > 1 && meta.fileIndex < files.size()) {
                places += files[meta.fileIndex] + ":";
            }
            places += std::to_string(meta.frame) + " (" + std::to_string(length) + ")";
        }
        if (s.resyncs > s.firstResyncs.size()) places += ", ...";
        add(s.resyncs, plural(s.resyncs, "line tail") + " after a gap skipped (" +
                           std::to_string(s.resyncBytes) + " bytes" + places + ")");
        add(s.lateBytes, "bytes after their gap was given up");
        add(s.beforeStartBytes, "bytes before the first byte of a stream picked up mid-way");
        add(s.waitedHoles, plural(s.waitedHoles, "gap") + " given up after " +
                               std::to_string(kHoleWaitSeconds) + " s");
        add(s.budgetHoles, plural(s.budgetHoles, "gap") + " given up for the memory budget");
        add(s.evictedConnections,
            plural(s.evictedConnections, "connection") + " dropped to stay in bounds");
        add(s.reusedConnections,
            plural(s.reusedConnections, "connection") + " ended by a new one on their endpoints");
        add(s.ignoredSyns, plural(s.ignoredSyns, "SYN") + " on a running connection ignored");
        add(s.farOffTimes,
            plural(s.farOffTimes, "packet time") + " far from the others not followed");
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

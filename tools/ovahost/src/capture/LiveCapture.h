// Reads frames from a network interface with libpcap: immediate mode (each
// packet as soon as it arrives), the kernel's BPF filter, an optional copy of
// every frame read into a pcap file, and the kernel's drop counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "capture/CaptureReader.h"

struct pcap;
struct pcap_dumper;

namespace ovahost {

struct LiveOptions {
    std::string interface;
    std::string filter;           // tcpdump syntax; empty: every packet
    std::string saveFile;         // empty: none
    std::uint32_t bufferKiB = 0;  // the kernel's capture buffer; 0: 32 MiB
};

// The counters libpcap keeps for a live handle (pcap_stats).
struct LiveStatistics {
    std::uint64_t received = 0;         // packets that passed the filter
    std::uint64_t droppedByKernel = 0;  // no room in the capture buffer
    std::uint64_t droppedByInterface = 0;
};

class LiveCapture {
public:
    enum class Failure { None, NoPermission, Other };

    // Empty with `error` set (and `failure` saying whether the right to
    // capture is what is missing) when the interface cannot be opened, the
    // filter does not compile for it, or the save file cannot be created.
    static std::unique_ptr<LiveCapture> Open(const LiveOptions& options, std::string& error,
                                             Failure& failure);
    ~LiveCapture();
    LiveCapture(const LiveCapture&) = delete;
    LiveCapture& operator=(const LiveCapture&) = delete;

    // Blocks until a frame arrives; once Stop was called, the frames captured
    // before it, then End. Damaged when the interface fails (gone, down) with
    // `error` saying how.
    CaptureReader::Next ReadNext(CaptureFrame& frame, std::string& error);

    // Ends ReadNext's wait. Safe to call from a signal handler.
    void Stop();

    // Called from ReadNext, between two frames, when frames handed out have
    // waited long enough for whoever holds them to pass them on: the
    // interface went quiet for `kIdleMs` after one, or `kIdleMaxAgeMs` went by
    // since the last call while frames kept coming. A reader that gathers
    // frames into batches hands its partly filled ones on there, so that a
    // session's records come out while the capture runs. It gets the last
    // frame handed out, which its caller has taken in whole.
    static constexpr int kIdleMs = 10;
    static constexpr int kIdleMaxAgeMs = 100;
    void SetOnIdle(std::function<void(const PacketMeta& last)> onIdle) {
        onIdle_ = std::move(onIdle);
    }

    int LinkType() const { return linkType_; }
    std::uint64_t FramesRead() const { return frame_; }
    bool Statistics(LiveStatistics& stats) const;

    // One line per interface that libpcap can open: "1. lo [Up, Running, Loopback]".
    static bool ListInterfaces(std::FILE* out, std::string& error);

private:
    LiveCapture() = default;
    void CallOnIdle();

    pcap* handle_ = nullptr;
    pcap_dumper* saver_ = nullptr;
    int linkType_ = 0;
    std::uint64_t frame_ = 0;
    std::atomic<bool> stopped_{false};
    std::atomic<std::int64_t> stoppedAtMicros_{0};  // capture time (UTC) of the Stop
    bool draining_ = false;
    bool drainWaited_ = false;  // the one wait for a block still held by the kernel
    std::function<void(const PacketMeta&)> onIdle_;
    PacketMeta last_;
    std::uint64_t sinceIdle_ = 0;  // frames handed out since onIdle_ was last called
    std::int64_t lastIdleMs_ = 0;  // monotonic time of the first frame since then
};

// While it lives, SIGINT and SIGTERM stop `capture` (a second signal ends the
// process as usual).
class StopOnSignals {
public:
    explicit StopOnSignals(LiveCapture& capture);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
};

}  // namespace ovahost

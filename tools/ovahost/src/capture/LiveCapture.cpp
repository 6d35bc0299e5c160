#include "capture/LiveCapture.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstring>

#include "packet/LinkLayer.h"

namespace ovahost {
namespace {

// Every frame whole: the largest captured length that libpcap takes.
constexpr int kLiveSnapshotLength = 262144;
// The kernel's capture buffer unless --buffer-size says otherwise. libpcap's
// own default (2 MiB) holds only eight frames of the largest snapshot length
// in immediate mode, and a burst of 64 KiB segments on the loopback
// interface fills it at once.
constexpr std::uint32_t kDefaultBufferKiB = 32 * 1024;
// How long one wait for packets lasts before the stop flag is looked at
// again, should a signal arrive between the check and the wait.
constexpr int kReadTimeoutMs = 100;

std::int64_t MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::string NoPermissionText(const std::string& interface) {
    return "no permission to capture on '" + interface +
           "' (run as root, or give ovahost the CAP_NET_RAW and CAP_NET_ADMIN capabilities)";
}

}  // namespace

std::unique_ptr<LiveCapture> LiveCapture::Open(const LiveOptions& options, std::string& error,
                                               Failure& failure) {
    failure = Failure::Other;
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create(options.interface.c_str(), errbuf);
    if (handle == nullptr) {
        error = "cannot capture on '" + options.interface + "': " + errbuf;
        return nullptr;
    }
    std::unique_ptr<LiveCapture> capture(new LiveCapture());
    capture->handle_ = handle;
    pcap_set_snaplen(handle, kLiveSnapshotLength);
    pcap_set_promisc(handle, 1);
    pcap_set_immediate_mode(handle, 1);
    pcap_set_timeout(handle, kReadTimeoutMs);
    pcap_set_buffer_size(
        handle,
        static_cast<int>(options.bufferKiB != 0 ? options.bufferKiB : kDefaultBufferKiB) * 1024);
    const int activated = pcap_activate(handle);
    if (activated == PCAP_ERROR_PERM_DENIED || activated == PCAP_ERROR_PROMISC_PERM_DENIED) {
        failure = Failure::NoPermission;
        error = NoPermissionText(options.interface);
        return nullptr;
    }
    if (activated == PCAP_ERROR_NO_SUCH_DEVICE) {
        error = "cannot capture on '" + options.interface + "': no such interface";
        return nullptr;
    }
    if (activated < 0) {
        error = "cannot capture on '" + options.interface + "': " + pcap_geterr(handle);
        return nullptr;
    }
    capture->linkType_ = pcap_datalink(handle);
    if (!IsSupportedLinkType(capture->linkType_)) {
        const char* name = pcap_datalink_val_to_name(capture->linkType_);
        error = "cannot capture on '" + options.interface + "': unsupported link type " +
                std::to_string(capture->linkType_) +
                (name != nullptr ? std::string(" (") + name + ")" : std::string());
        return nullptr;
    }
    if (!options.filter.empty()) {
        bpf_program program{};
        if (pcap_compile(handle, &program, options.filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
            error = "filter '" + options.filter + "': " + pcap_geterr(handle);
            return nullptr;
        }
        const int set = pcap_setfilter(handle, &program);
        pcap_freecode(&program);
        if (set != 0) {
            error = "filter '" + options.filter + "': " + pcap_geterr(handle);
            return nullptr;
        }
    }
    if (!options.saveFile.empty()) {
        capture->saver_ = pcap_dump_open(handle, options.saveFile.c_str());
        if (capture->saver_ == nullptr) {
            error = "-w '" + options.saveFile + "': " + pcap_geterr(handle);
            return nullptr;
        }
    }
    // Reads never block inside libpcap: ReadNext waits in poll() itself, which
    // a stop wakes (see Stop).
    if (pcap_setnonblock(handle, 1, errbuf) != 0 || pcap_get_selectable_fd(handle) < 0) {
        error = "cannot capture on '" + options.interface + "': " + errbuf;
        return nullptr;
    }
    failure = Failure::None;
    return capture;
}

LiveCapture::~LiveCapture() {
    if (saver_ != nullptr) pcap_dump_close(saver_);
    if (handle_ != nullptr) pcap_close(handle_);
}

// After Stop, what the kernel captured before it is still read, so that a
// session that ended just before Ctrl-C is whole; the first frame stamped
// later ends the read.
CaptureReader::Next LiveCapture::ReadNext(CaptureFrame& frame, std::string& error) {
    for (;;) {
        if (stopped_.load(std::memory_order_acquire)) draining_ = true;
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int rc = pcap_next_ex(handle_, &header, &data);
        if (rc == 0) {
            // Nothing to read now. The kernel hands its ring over a block at
            // a time, and a block that is neither full nor past its timeout
            // still holds frames: after a stop, each time the ring runs dry,
            // one more wait takes such a block (the last segments of an
            // upload that ended just before Ctrl-C); the next dry read ends.
            if (draining_ && drainWaited_) return CaptureReader::Next::End;
            if (draining_) drainWaited_ = true;
            pollfd ready{pcap_get_selectable_fd(handle_), POLLIN, 0};
            if (onIdle_ && sinceIdle_ != 0 && !draining_) {
                // Frames are waiting: a short wait, and if the interface stays
                // quiet they go on.
                if (::poll(&ready, 1, kIdleMs) == 0) CallOnIdle();
                continue;
            }
            ::poll(&ready, 1, draining_ ? 2 * kReadTimeoutMs : kReadTimeoutMs);
            continue;
        }
        if (rc != 1) {
            error = pcap_geterr(handle_);
            return CaptureReader::Next::Damaged;
        }
        if (draining_) {
            const std::int64_t at = std::int64_t{header->ts.tv_sec} * 1000000 + header->ts.tv_usec;
            if (at > stoppedAtMicros_.load(std::memory_order_relaxed)) {
                return CaptureReader::Next::End;
            }
            drainWaited_ = false;  // the next block may be held back too
        }
        if (onIdle_) {
            // A steady trickle never leaves the interface quiet for long: the
            // age counts from the first frame waiting.
            const std::int64_t now = MonotonicMs();
            if (sinceIdle_ != 0 && now - lastIdleMs_ >= kIdleMaxAgeMs) CallOnIdle();
            if (sinceIdle_ == 0) lastIdleMs_ = now;
            ++sinceIdle_;
        }
        if (saver_ != nullptr) pcap_dump(reinterpret_cast<u_char*>(saver_), header, data);
        frame.data = Bytes(data, header->caplen);
        frame.meta.fileIndex = 0;
        frame.meta.frame = ++frame_;
        frame.meta.seconds = header->ts.tv_sec;
        frame.meta.microseconds = static_cast<std::int32_t>(header->ts.tv_usec);
        last_ = frame.meta;
        return CaptureReader::Next::Frame;
    }
}

void LiveCapture::CallOnIdle() {
    sinceIdle_ = 0;
    onIdle_(last_);
}

void LiveCapture::Stop() {
    // clock_gettime and an atomic store are safe in a signal handler.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    stoppedAtMicros_.store(std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000,
                           std::memory_order_relaxed);
    stopped_.store(true, std::memory_order_release);
    // No pcap_breakloop: a read that it breaks returns PCAP_ERROR_BREAK in
    // place of the frame it had just taken from the ring, and that frame
    // is lost. ReadNext waits in poll(), which the signal interrupts, and
    // looks at the flag at least every kReadTimeoutMs.
}

bool LiveCapture::Statistics(LiveStatistics& stats) const {
    pcap_stat raw{};
    if (pcap_stats(handle_, &raw) != 0) return false;
    stats.received = raw.ps_recv;
    stats.droppedByKernel = raw.ps_drop;
    stats.droppedByInterface = raw.ps_ifdrop;
    return true;
}

bool LiveCapture::ListInterfaces(std::FILE* out, std::string& error) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, errbuf) != 0) {
        error = errbuf;
        return false;
    }
    int n = 0;
    for (const pcap_if_t* dev = all; dev != nullptr; dev = dev->next) {
        std::string flags;
        const auto add = [&flags](bool on, const char* word) {
            if (!on) return;
            flags += flags.empty() ? " [" : ", ";
            flags += word;
        };
        add((dev->flags & PCAP_IF_UP) != 0, "Up");
        add((dev->flags & PCAP_IF_RUNNING) != 0, "Running");
        add((dev->flags & PCAP_IF_LOOPBACK) != 0, "Loopback");
        if (!flags.empty()) flags += "]";
        const std::string description =
            dev->description != nullptr ? std::string(" (") + dev->description + ")" : "";
        std::fprintf(out, "%d. %s%s%s\n", ++n, dev->name, description.c_str(), flags.c_str());
    }
    pcap_freealldevs(all);
    if (n == 0) {
        error = "no interface that can be opened (capturing may need root)";
        return false;
    }
    return true;
}

namespace {

// The capture that SIGINT and SIGTERM stop: a signal handler reaches the run
// only through process-wide state, and one live capture runs at a time.
std::atomic<LiveCapture*> gStopTarget{nullptr};
struct sigaction gOldInt {};
struct sigaction gOldTerm {};

extern "C" void StopOnSignal(int) {
    if (LiveCapture* capture = gStopTarget.load()) capture->Stop();
}

}  // namespace

StopOnSignals::StopOnSignals(LiveCapture& capture) {
    gStopTarget.store(&capture);
    struct sigaction action {};
    action.sa_handler = StopOnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the wait for packets returns at once. SA_RESETHAND: a
    // second Ctrl-C ends a run whose flush takes too long.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &gOldInt);
    sigaction(SIGTERM, &action, &gOldTerm);
}

StopOnSignals::~StopOnSignals() {
    sigaction(SIGINT, &gOldInt, nullptr);
    sigaction(SIGTERM, &gOldTerm, nullptr);
    gStopTarget.store(nullptr);
}

}  // namespace ovahost

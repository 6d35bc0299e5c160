// ovahost's own pcap reader against libpcap's reader: the input is a
// capture file, read by both; they must open or refuse it alike and give the
// same frames (bytes, times, numbers), the same end and the same error text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "capture/CaptureReader.h"

namespace ova_fuzz {
namespace {

using ovahost::CaptureFrame;
using ovahost::CaptureReader;

// Bounds the work per input.
constexpr int kMaxFrames = 4096;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

struct Read {
    bool opened = false;
    std::string error;
    CaptureReader::Next end = CaptureReader::Next::End;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<ovahost::PacketMeta> metas;
};

Read ReadAll(const std::string& path, CaptureReader::Method method) {
    Read read;
    std::unique_ptr<CaptureReader> reader = CaptureReader::Open(path, 0, read.error, method);
    if (!reader) return read;
    read.opened = true;
    CaptureFrame frame;
    for (int n = 0; n < kMaxFrames; ++n) {
        read.end = reader->ReadNext(frame, read.error);
        if (read.end != CaptureReader::Next::Frame) break;
        read.bytes.emplace_back(frame.data.begin(), frame.data.end());
        read.metas.push_back(frame.meta);
    }
    return read;
}

}  // namespace

int FuzzCaptureReader(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("capture", 0);
    if (fd < 0) return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (written == size) {
        const Read own = ReadAll(path, CaptureReader::Method::Fastest);
        const Read pcap = ReadAll(path, CaptureReader::Method::Libpcap);
        if (own.opened != pcap.opened) Fail("one reader opened the file, the other not");
        if (own.error != pcap.error) Fail("the readers' errors differ");
        if (own.end != pcap.end) Fail("the readers end differently");
        if (own.bytes != pcap.bytes) Fail("the readers' frame bytes differ");
        for (std::size_t i = 0; i < pcap.metas.size(); ++i) {
            const ovahost::PacketMeta& a = own.metas[i];
            const ovahost::PacketMeta& b = pcap.metas[i];
            if (a.frame != b.frame || a.seconds != b.seconds || a.microseconds != b.microseconds) {
                Fail("the readers' frame numbers or times differ");
            }
        }
    }
    ::close(fd);
    return 0;
}

}  // namespace ova_fuzz

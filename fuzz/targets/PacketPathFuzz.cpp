// ovahost's packet path as its capture loop runs it: frames through the
// link, IP and TCP layers, then the bound ports' segments through the
// reassembly, the decoder (the module's exports, linked in) and the output or
// the transfer tracker. A frame of each supported link type, or a whole
// capture file that libpcap reads from memory. Every JSON line written must
// be what the JSON library writes for the same object.
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "FuzzTargets.h"
#include "IOvaProtocolDecoder.h"
#include "OvdIP_Common.h"
#include "driver/MessageDriver.h"
#include "driver/SegmentMessages.h"
#include "hostobjects/DecoderSite.h"
#include "output/MessageWriters.h"
#include "packet/LinkLayer.h"
#include "packet/PacketDecoder.h"
#include "stream/StreamMessages.h"
#include "transfers/TransferOutput.h"
#include "transfers/TransferTracker.h"

extern "C" OvaStatus OvaProtocolModuleGetDecoder(std::int32_t reserved,
                                                 IOvaProtocolDecoder** decoder);

namespace ova_fuzz {
namespace {

using namespace ovahost;

// DLT_ values as libpcap reports them: every link type the packet path takes.
constexpr int kLinkTypes[] = {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_RAW, 101,
                              DLT_IPV4,   DLT_IPV6,      DLT_NULL,       DLT_LOOP};
constexpr std::size_t kLinkTypeCount = sizeof kLinkTypes / sizeof kLinkTypes[0];
// Bounds a capture's work per input, so that one input cannot run for long.
constexpr int kMaxFramesPerCapture = 4096;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

bool SameCounts(const PacketCounts& a, const PacketCounts& b) {
    return a.packets == b.packets && a.tcp == b.tcp && a.other == b.other &&
           a.fragments == b.fragments && a.malformed == b.malformed;
}

bool SameSegment(const TcpSegment& a, const TcpSegment& b) {
    return a.src == b.src && a.dst == b.dst && a.seq == b.seq && a.ack == b.ack &&
           a.flags == b.flags && a.payload == b.payload && a.length == b.length &&
           a.meta.fileIndex == b.meta.fileIndex && a.meta.frame == b.meta.frame &&
           a.meta.seconds == b.meta.seconds && a.meta.microseconds == b.meta.microseconds;
}

struct Host {
    Host() : out(std::fopen("/dev/null", "w")) {
        if (out == nullptr) Fail("/dev/null");
        if (OvaProtocolModuleGetDecoder(0, &decoder) != kOvaOk || decoder == nullptr) {
            Fail("no decoder");
        }
        decoder->Initialise(&site);
    }
    std::FILE* out;
    DecoderSite site;
    IOvaProtocolDecoder* decoder = nullptr;
};

Host& TheHost() {
    static Host host;
    return host;
}

// Where the JSON lines of one input go: a memory stream, checked line by
// line when the pipeline finishes.
class JsonLines {
public:
    JsonLines() : file_(::open_memstream(&text_, &size_)) {
        if (file_ == nullptr) Fail("open_memstream");
    }
    ~JsonLines() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(text_);
    }
    JsonLines(const JsonLines&) = delete;
    JsonLines& operator=(const JsonLines&) = delete;
    std::FILE* file() const { return file_; }

    // Every line is one JSON object, written exactly as the JSON library
    // itself writes the same object (escapes, key order, numbers).
    void Check() {
        std::fclose(file_);
        file_ = nullptr;
        const std::string_view all(text_ == nullptr ? "" : text_, size_);
        std::size_t at = 0;
        while (at < all.size()) {
            const std::size_t end = all.find('\n', at);
            if (end == std::string_view::npos) Fail("JSON line without its line end");
            const std::string_view line = all.substr(at, end - at);
            nlohmann::ordered_json parsed;
            try {
                parsed = nlohmann::ordered_json::parse(line);
            } catch (const nlohmann::json::exception&) {
                Fail("ovahost wrote a line that is not JSON");
            }
            if (!parsed.is_object() || parsed.dump() != line)
                Fail("JSON line not in canonical form");
            at = end + 1;
        }
    }

private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// One run of ovahost's pipeline in the mode the input picks.
class Pipeline {
public:
    explicit Pipeline(std::uint8_t mode)
        : host_(TheHost()),
          jsonlOut_(lines_.file(), "memory"),
          nullOut_(host_.out, "/dev/null"),
          jsonl_(jsonlOut_, OutputOptions{(mode & 4) != 0, {}}),
          text_(nullOut_, OutputOptions{}),
          transferWriter_(nullOut_, (mode & 1) != 0, {}),
          tracker_(transferWriter_, &OvdIP_GenerateSessionID),
          feed_(tracker_),
          transfers_((mode & 2) != 0),
          driver_(*host_.decoder, host_.site,
                  transfers_        ? static_cast<IMessageConsumer&>(feed_)
                  : (mode & 1) != 0 ? static_cast<IMessageConsumer&>(jsonl_)
                                    : static_cast<IMessageConsumer&>(text_),
                  (mode & 8) != 0),
          segments_(kPorts, driver_),
          streams_(kPorts, driver_, transfers_ ? &tracker_ : nullptr),
          bySegment_((mode & 16) != 0) {}

    void OnFrame(int linkType, Bytes frame, const PacketMeta& meta) {
        PacketDecoder packets(linkType);
        PacketDecoder layers(linkType);
        OnFrame(packets, layers, frame, meta);
    }
    // `layers` decodes the same frame without the shortcut for the common
    // frame: the two must give the same segment and the same counts.
    void OnFrame(PacketDecoder& packets, PacketDecoder& layers, Bytes frame,
                 const PacketMeta& meta) {
        const std::optional<TcpSegment> segment = packets.Decode(frame, meta);
        TcpSegment layered;
        const bool gotLayered = layers.DecodeLayered(frame, meta, layered);
        if (gotLayered != segment.has_value()) Fail("the shortcut and the layers disagree");
        if (!SameCounts(packets.Counts(), layers.Counts())) Fail("the shortcut counts otherwise");
        if (!segment) return;
        if (!SameSegment(*segment, layered)) Fail("the shortcut gives another segment");
        if (segment->length > frame.size()) Fail("payload longer than the frame");
        if (segment->length != 0 &&
            (segment->payload < frame.data() ||
             segment->payload + segment->length > frame.data() + frame.size())) {
            Fail("payload outside the frame");
        }
        if (bySegment_) {
            segments_.OnSegment(*segment);
        } else {
            streams_.OnSegment(*segment);
        }
    }

    void Finish() {
        segments_.OnCaptureEnd();
        streams_.OnCaptureEnd();
        if (transfers_) {
            tracker_.Finish();
            transferWriter_.Finish();
        }
        jsonlOut_.Flush();
        lines_.Check();
    }

private:
    inline static const std::set<std::uint16_t> kPorts{21, 2121};
    JsonLines lines_;
    Host& host_;
    OutputStream jsonlOut_;
    OutputStream nullOut_;
    JsonlWriter jsonl_;
    TextWriter text_;
    TransferWriter transferWriter_;
    TransferTracker tracker_;
    TransferFeed feed_;
    bool transfers_;
    MessageDriver driver_;
    SegmentMessages segments_;
    StreamMessages streams_;
    bool bySegment_;
};

void RunCapture(const std::uint8_t* data, std::size_t size, std::uint8_t mode) {
    // fmemopen of 0 bytes fails; an empty capture is not a capture anyway.
    if (size == 0) return;
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) return;
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* handle = pcap_fopen_offline(file, error);  // owns `file` from here
    if (handle == nullptr) {
        std::fclose(file);
        return;
    }
    const int linkType = pcap_datalink(handle);
    if (IsSupportedLinkType(linkType)) {
        Pipeline pipeline(mode);
        PacketDecoder packets(linkType);
        PacketDecoder layers(linkType);
        pcap_pkthdr* header = nullptr;
        const u_char* bytes = nullptr;
        std::uint64_t frame = 0;
        while (frame < kMaxFramesPerCapture && pcap_next_ex(handle, &header, &bytes) == 1) {
            PacketMeta meta;
            meta.frame = ++frame;
            meta.seconds = header->ts.tv_sec;
            meta.microseconds = static_cast<std::int32_t>(header->ts.tv_usec);
            pipeline.OnFrame(packets, layers, Bytes(bytes, header->caplen), meta);
        }
        pipeline.Finish();
    }
    pcap_close(handle);
}

}  // namespace

int FuzzPacketPath(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t selector = data[0];
    const std::uint8_t mode = data[1];
    const std::uint8_t* rest = data + 2;
    const std::size_t restSize = size - 2;
    if (selector < kLinkTypeCount) {
        Pipeline pipeline(mode);
        PacketMeta meta;
        meta.frame = 1;
        meta.seconds = 1700000000;
        // A copy of exactly the frame's size: ASan sees any read past it.
        std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[restSize == 0 ? 1 : restSize]);
        if (restSize != 0) std::memcpy(frame.get(), rest, restSize);
        pipeline.OnFrame(kLinkTypes[selector], Bytes(frame.get(), restSize), meta);
        pipeline.Finish();
    } else {
        RunCapture(rest, restSize, mode);
    }
    return 0;
}

}  // namespace ova_fuzz

#include "stream/FtpMessageFramer.h"

#include <algorithm>
#include <cstring>

#include "OvaAscii.h"

namespace ovahost {
namespace {

// A buffer that grew for a long message is given back once it is handed on,
// so that an idle connection keeps only a small one.
constexpr std::size_t kKeptBufferCapacity = 4096;

// "220 ready", "220-first line of several", "530" alone on its line.
bool StartsWithReplyCode(const char* prefix, std::size_t lineLength) {
    if (lineLength < 4 || !OvaIsAsciiDigit(prefix[0]) || !OvaIsAsciiDigit(prefix[1]) ||
        !OvaIsAsciiDigit(prefix[2])) {
        return false;
    }
    const char after = prefix[3];
    return after == ' ' || after == '-' || after == '\r' || after == '\n';
}

}  // namespace

void FtpMessageFramer::Feed(std::uint64_t offset, const std::uint8_t* data, std::size_t length,
                            const SegmentInfo& info, IFramedMessageSink& sink) {
    meta_ = info.meta;
    acked_ = info.peerAcked;
    offset_ = offset;
    while (length > 0) {
        const void* lf = std::memchr(data, '\n', length);
        const std::size_t chunk =
            lf == nullptr
                ? length
                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - data) + 1;
        if (resync_) {
            if (resyncLength_ == 0) {
                resyncOffset_ = offset_;
                resyncMeta_ = meta_;
            }
            resyncLength_ += chunk;
            offset_ += chunk;
            if (lf != nullptr) EndResync(sink);
        } else if (lf != nullptr && message_.empty() && !skipping_ && chunk <= kMaxControlMessage) {
            WholeLine(data, chunk, sink);
        } else {
            Append(data, chunk, sink);
            offset_ += chunk;
            if (lf != nullptr) EndOfLine(sink);
        }
        data += chunk;
        length -= chunk;
    }
}

// The line's first bytes, for telling its side and where a reply ends.
void FtpMessageFramer::KeepPrefix(const std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length && lineLength_ + i < sizeof linePrefix_; ++i) {
        linePrefix_[lineLength_ + i] = static_cast<char>(data[i]);
    }
    lineLength_ += length;
}

void FtpMessageFramer::Append(const std::uint8_t* data, std::size_t length,
                              IFramedMessageSink& sink) {
    KeepPrefix(data, length);

    if (skipping_) {
        counters_.skippedBytes += length;
        return;
    }
    if (message_.empty()) {
        firstMeta_ = meta_;
        firstOffset_ = offset_;
        firstAcked_ = acked_;
    }
    const std::size_t room = kMaxControlMessage - message_.size();
    if (length <= room) {
        message_.append(reinterpret_cast<const char*>(data), length);
        return;
    }
    message_.append(reinterpret_cast<const char*>(data), room);
    ++counters_.cutMessages;
    counters_.skippedBytes += length - room;
    Emit(MessageEnd::kCut, sink);
    skipping_ = true;
}

// What Append and EndOfLine do with a line that the bytes hold whole, nothing
// gathered before it ("USER anonymous\r\n" in one segment): a line that ends
// its message is handed on from the segment's bytes, without a copy into the
// buffer; the first line of a multi-line reply ("230-Welcome\r\n") is
// gathered as Append would.
void FtpMessageFramer::WholeLine(const std::uint8_t* data, std::size_t length,
                                 IFramedMessageSink& sink) {
    KeepPrefix(data, length);
    firstMeta_ = meta_;
    firstOffset_ = offset_;
    firstAcked_ = acked_;
    offset_ += length;
    if (!EndLine()) {
        message_.append(reinterpret_cast<const char*>(data), length);
        return;
    }
    ++counters_.messages;
    sink.OnFramedMessage(
        FramedMessage{std::string_view(reinterpret_cast<const char*>(data), length), meta_,
                      firstMeta_, MessageEnd::kComplete, firstOffset_, firstAcked_});
}

void FtpMessageFramer::EndOfLine(IFramedMessageSink& sink) {
    if (!EndLine()) return;
    if (skipping_) {
        skipping_ = false;
        return;
    }
    Emit(MessageEnd::kComplete, sink);
}

// A line has ended: the connection's first line settles its side, and the
// next line starts afresh. True when the message ends with it.
bool FtpMessageFramer::EndLine() {
    if (side_ == FtpSide::kUnknown) {
        side_ = StartsWithReplyCode(linePrefix_, lineLength_) ? FtpSide::kServer : FtpSide::kClient;
    }
    const bool ends = LineEndsMessage();
    lineLength_ = 0;
    return ends;
}

bool FtpMessageFramer::LineEndsMessage() {
    if (side_ != FtpSide::kServer) return true;
    if (!inMultiline_) {
        // 230-Welcome: the reply goes on until a line that begins "230 ".
        if (StartsWithReplyCode(linePrefix_, lineLength_) && linePrefix_[3] == '-') {
            inMultiline_ = true;
            std::copy(linePrefix_, linePrefix_ + 3, code_);
            return false;
        }
        return true;
    }
    // Lines inside a multi-line reply may start with anything, even another
    // "230-"; only the same code followed by a blank ends it. A bare "230" is
    // taken as the end too: some servers close with the code alone.
    if (lineLength_ >= 4 && std::equal(code_, code_ + 3, linePrefix_)) {
        const char after = linePrefix_[3];
        if (after == ' ' || after == '\r' || after == '\n') {
            inMultiline_ = false;
            return true;
        }
    }
    return false;
}

void FtpMessageFramer::Emit(MessageEnd end, IFramedMessageSink& sink) {
    if (message_.empty()) return;
    ++counters_.messages;
    sink.OnFramedMessage(
        FramedMessage{message_, meta_, firstMeta_, end, firstOffset_, firstAcked_});
    message_.clear();
    if (message_.capacity() > kKeptBufferCapacity) std::string().swap(message_);
}

void FtpMessageFramer::OnGap(IFramedMessageSink& sink) {
    Emit(MessageEnd::kBeforeGap, sink);
    if (resync_) EndResync(sink);  // a hole before the line end of the last one
    Reset();
    resync_ = true;
}

// "SITE HELP RETR passwd\r\n" missing "SITE HELP ": "RETR passwd\r\n" is
// no command, only counted.
void FtpMessageFramer::EndResync(IFramedMessageSink& sink) {
    resync_ = false;
    if (resyncLength_ == 0) return;
    ++counters_.resyncs;
    counters_.resyncBytes += resyncLength_;
    sink.OnResync(resyncOffset_, resyncLength_, resyncMeta_);
    resyncLength_ = 0;
}

void FtpMessageFramer::Finish(IFramedMessageSink& sink) {
    if (resync_) EndResync(sink);
    Emit(MessageEnd::kUnterminated, sink);
    Reset();
}

void FtpMessageFramer::Reset() {
    message_.clear();
    resync_ = false;
    resyncLength_ = 0;
    skipping_ = false;
    inMultiline_ = false;
    lineLength_ = 0;
}

}  // namespace ovahost

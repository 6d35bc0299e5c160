// Feeding captures through the packet path into the stream engine, and a sink
// that records every message it hands on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PcapWriter.h"
#include "capture/CaptureReader.h"
#include "packet/PacketDecoder.h"
#include "stream/StreamEngine.h"

namespace ovahost::test {

struct RecordedMessage {
    std::string text;
    bool fromServer = false;
    MessageEnd end = MessageEnd::kComplete;
    std::uint64_t frame = 0;
};

class RecordingMessageSink : public IMessageConsumer {
public:
    void OnMessage(const MessageRecord& m) override {
        messages.push_back({std::string(m.bytes), m.fromServer, m.end, m.meta.frame});
    }
    void OnConnectionClosed(const ConnectionInfo&) override { ++closed; }
    std::vector<RecordedMessage> messages;
    int closed = 0;
};

// Calls `onSegment` for each TCP segment of the capture; false when it cannot be read.
inline bool ForEachSegment(const std::string& path,
                           const std::function<void(const TcpSegment&)>& onSegment) {
    std::string error;
    auto reader = CaptureReader::Open(path, 0, error);
    if (!reader) {
        ADD_FAILURE() << path << ": " << error;
        return false;
    }
    PacketDecoder decoder(reader->LinkType());
    CaptureFrame frame;
    while (reader->ReadNext(frame, error) == CaptureReader::Next::Frame) {
        if (auto segment = decoder.Decode(frame.data, frame.meta)) onSegment(*segment);
    }
    return true;
}

// A scratch file under the build tree, named for the running test.
inline std::string ScratchPath(const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + suffix;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const std::filesystem::path dir = std::filesystem::path(OVA_BINARY_DIR) / "test-scratch";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Sends `text` from `from` at `seq` (ACK and PSH set); returns the sequence
// number after it.
inline std::uint32_t SendText(ova::test::PcapWriter& pcap, const ova::test::PcapEndpoint& from,
                              const ova::test::PcapEndpoint& to, std::uint32_t seq,
                              std::uint32_t ack, std::string_view text) {
    pcap.Tcp(from, to, seq, ack, ova::test::kAck | ova::test::kPsh, text);
    return seq + static_cast<std::uint32_t>(text.size());
}

// The close of a connection: FIN from `a` at `seqA`, FIN from `b`, `a`'s last ACK.
inline void CloseBoth(ova::test::PcapWriter& pcap, const ova::test::PcapEndpoint& a,
                      const ova::test::PcapEndpoint& b, std::uint32_t seqA, std::uint32_t seqB) {
    using namespace ova::test;
    pcap.Tcp(a, b, seqA, seqB, kFin | kAck);
    pcap.Tcp(b, a, seqB, seqA + 1, kFin | kAck);
    pcap.Tcp(a, b, seqA + 1, seqB + 1, kAck);
}

// One TCP connection in a synthetic capture, with its sequence numbers kept:
// A() sends from the opening end, B() from the other, FIN from both on Close().
class Conversation {
public:
    Conversation(ova::test::PcapWriter& pcap, ova::test::PcapEndpoint a, ova::test::PcapEndpoint b,
                 std::uint32_t isnA = 100, std::uint32_t isnB = 900)
        : pcap_(pcap),
          a_(std::move(a)),
          b_(std::move(b)),
          isnB_(isnB),
          seqA_(isnA + 1),
          seqB_(isnB + 1) {
        using namespace ova::test;
        pcap_.Tcp(a_, b_, isnA, 0, kSyn);
        pcap_.Tcp(b_, a_, isnB, seqA_, kSyn | kAck);
        pcap_.Tcp(a_, b_, seqA_, seqB_, kAck);
    }
    void A(std::string_view text) { seqA_ = Send(a_, b_, seqA_, seqB_, text); }
    void B(std::string_view text) { seqB_ = Send(b_, a_, seqB_, seqA_, text); }
    // Bytes the capture lacks: the sender's stream moves on without a packet.
    void LoseA(std::string_view text) { seqA_ += static_cast<std::uint32_t>(text.size()); }
    void LoseB(std::string_view text) { seqB_ += static_cast<std::uint32_t>(text.size()); }
    // A acknowledges everything B sent, in an empty segment.
    void AckB() { pcap_.Tcp(a_, b_, seqA_, seqB_, ova::test::kAck); }
    // B sends `text` at `offset` of its stream (0: the first byte after the
    // SYN), out of turn: a retransmission or a segment that came early. The
    // stream's end does not move.
    void BAt(std::uint32_t offset, std::string_view text) {
        Send(b_, a_, isnB_ + 1 + offset, seqA_, text);
    }
    // The same bytes again: a retransmission of what A sent last.
    void RepeatA(std::string_view text) {
        Send(a_, b_, seqA_ - static_cast<std::uint32_t>(text.size()), seqB_, text);
    }
    void Close() { CloseBoth(pcap_, a_, b_, seqA_, seqB_); }

private:
    std::uint32_t Send(const ova::test::PcapEndpoint& from, const ova::test::PcapEndpoint& to,
                       std::uint32_t seq, std::uint32_t ack, std::string_view text) {
        return SendText(pcap_, from, to, seq, ack, text);
    }
    ova::test::PcapWriter& pcap_;
    ova::test::PcapEndpoint a_;
    ova::test::PcapEndpoint b_;
    std::uint32_t isnB_;
    std::uint32_t seqA_;
    std::uint32_t seqB_;
};

// A control connection 10.0.0.1:40000 > 10.0.0.2:21 with its sequence numbers
// kept: C() sends from the client, S() from the server, each at the next
// sequence number; Lose*() moves a side past bytes the capture lacks (the
// other side may then acknowledge them); *At() sends at a sequence number of
// its own, out of turn.
class ControlDialogue {
public:
    static inline const ova::test::PcapEndpoint kClient{"10.0.0.1", 40000};
    static inline const ova::test::PcapEndpoint kServer{"10.0.0.2", 21};

    explicit ControlDialogue(ova::test::PcapWriter& pcap, std::uint32_t clientIsn = 1000,
                             std::uint32_t serverIsn = 5000, bool handshake = true)
        : pcap_(pcap), c_(clientIsn + 1), s_(serverIsn + 1) {
        using namespace ova::test;
        if (!handshake) return;
        pcap_.Tcp(kClient, kServer, clientIsn, 0, kSyn);
        pcap_.Tcp(kServer, kClient, serverIsn, c_, kSyn | kAck);
        pcap_.Tcp(kClient, kServer, c_, s_, kAck);
    }
    void C(std::string_view text) { c_ = Send(kClient, kServer, c_, s_, text); }
    void S(std::string_view text) { s_ = Send(kServer, kClient, s_, c_, text); }
    void CAt(std::uint32_t seq, std::string_view text) { Send(kClient, kServer, seq, s_, text); }
    void SAt(std::uint32_t seq, std::string_view text) { Send(kServer, kClient, seq, c_, text); }
    void LoseC(std::string_view text) { c_ += static_cast<std::uint32_t>(text.size()); }
    void LoseS(std::string_view text) { s_ += static_cast<std::uint32_t>(text.size()); }
    std::uint32_t ClientSeq() const { return c_; }
    std::uint32_t ServerSeq() const { return s_; }
    void SkipClient(std::uint32_t n) { c_ += n; }
    void SkipServer(std::uint32_t n) { s_ += n; }
    // A bare acknowledgement of everything the client sent, lost bytes included.
    void AckC() { pcap_.Tcp(kServer, kClient, s_, c_, ova::test::kAck); }
    void Close() { CloseBoth(pcap_, kClient, kServer, c_, s_); }

private:
    std::uint32_t Send(const ova::test::PcapEndpoint& from, const ova::test::PcapEndpoint& to,
                       std::uint32_t seq, std::uint32_t ack, std::string_view text) {
        return SendText(pcap_, from, to, seq, ack, text);
    }
    ova::test::PcapWriter& pcap_;
    std::uint32_t c_;
    std::uint32_t s_;
};

inline std::vector<RecordedMessage> MessagesOf(const ova::test::PcapWriter& pcap) {
    const std::string path = ScratchPath(".pcap");
    pcap.Save(path);
    RecordingMessageSink sink;
    StreamEngine engine({21}, sink);
    ForEachSegment(path, [&](const TcpSegment& s) { engine.OnSegment(s); });
    engine.Finish();
    return sink.messages;
}

}  // namespace ovahost::test

// Feeding captures through the packet path into the stream engine, and a sink
// that records every message it hands on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PcapWriter.h"
#include "StreamEngine.h"
#include "capture/CaptureReader.h"
#include "packet/PacketDecoder.h"

namespace ovahost::test {

struct RecordedMessage {
    std::string text;
    bool fromServer = false;
    MessageEnd end = MessageEnd::kComplete;
    std::uint64_t frame = 0;
};

class RecordingMessageSink : public IControlMessageSink {
public:
    void OnControlMessage(const ControlMessage& m) override {
        messages.push_back({std::string(m.bytes), m.fromServer, m.end, m.meta.frame});
    }
    void OnControlClosed(const Endpoint&, const Endpoint&) override { ++closed; }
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

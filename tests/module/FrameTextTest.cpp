// Display and the printable rendering of a layer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "DecodeFTP.h"
#include "FrameText.h"
#include "ModuleTestSupport.h"

namespace {

using ova_test::FakeMessageBuffer;
using ova_test::RecordingDisplaySink;
using Calls = std::vector<std::string>;

std::string Render(std::string_view bytes) {
    const ftp_test::Window window(bytes);
    std::string out = "stale";
    MakePrintable(window.data(), window.length(), out);
    return out;
}

TEST(MakePrintable, KeepsPrintableAsciiAndThePoundSignOnly) {
    EXPECT_EQ(Render(std::string_view("\x00\x41\xA3\x7F\x09\x22\x5C", 7)),
              std::string_view("\x2E\x41\xA3\x2E\x2E\x22\x5C", 7));
    EXPECT_EQ(Render("220 Ready\r\n"), "220 Ready..");
    for (int byte = 0; byte < 256; ++byte) {
        const char ch = static_cast<char>(byte);
        const bool keep = (byte >= 0x20 && byte <= 0x7E) || byte == 0xA3;
        EXPECT_EQ(Render(std::string_view(&ch, 1)), std::string(1, keep ? ch : '.')) << byte;
    }
}

TEST(MakePrintable, NoBytesGiveAnEmptyText) {
    std::string out = "stale";
    MakePrintable("abc", 0, out);
    EXPECT_EQ(out, "");
    out = "stale";
    MakePrintable("abc", -1, out);
    EXPECT_EQ(out, "");
}

TEST(IsCharInSet, NulAndEmptySetsHoldNothing) {
    EXPECT_FALSE(IsCharInSet('\0', kFramePunctuation));
    EXPECT_FALSE(IsCharInSet('a', ""));
    EXPECT_FALSE(IsCharInSet('a', kFramePunctuation));
    EXPECT_TRUE(IsCharInSet('\xA3', kFramePunctuation));
    EXPECT_TRUE(IsCharInSet(' ', kFramePunctuation));
    EXPECT_FALSE(IsCharInSet('\t', kFramePunctuation));
}

struct DisplayRow {
    const char* name;
    std::string message;
    std::int32_t position;
    std::int32_t layerLength;
    std::int32_t version;
    OvaStatus status;
    Calls bufferCalls;
    std::vector<std::string> texts;  // all with style 4
};
void PrintTo(const DisplayRow& row, std::ostream* os) { *os << row.name; }

class DisplayLayer : public ::testing::TestWithParam<DisplayRow> {};

TEST_P(DisplayLayer, AppendsHeaderAndFrameText) {
    const DisplayRow& row = GetParam();
    FakeMessageBuffer buffer(row.message, row.position);
    RecordingDisplaySink sink;
    OvaDecodeInfo info = ova_test::MakeDecodeInfo(row.layerLength);
    info.version = row.version;
    IOvaProtocolDecoder* decoder = CreateDecoder();  // never initialised: Display needs no ids
    EXPECT_EQ(decoder->Display(&buffer, &sink, &info, ova_test::AnyLayerContext()), row.status);
    decoder->Release();
    EXPECT_EQ(buffer.calls, row.bufferCalls);
    std::vector<std::string> texts;
    for (const auto& text : sink.texts) {
        EXPECT_EQ(text.style, 4);
        texts.push_back(text.text);
    }
    EXPECT_EQ(texts, row.texts);
    if (row.status != kOvaOk) {
        EXPECT_EQ(buffer.position(), row.position);
    }
}

// The line the detail view shows above every frame, as the host must see it.
const std::string kHeader = "\n*** Application Frame ***\n";
const std::string kThirty = "01234220 Service ready\r\nxxxxx";  // 29 + 1
const Calls kRefused{"GetPosition", "GetLength"};

const DisplayRow kDisplayRows[] = {
    {"Ready",
     "220 Ready\r\n",
     0,
     -1,
     1,
     kOvaOk,
     {"GetPosition", "GetLength", "GetData", "SetPosition(11)"},
     {kHeader, "220 Ready.."}},
    {"RestFromFive",
     kThirty + "!",
     5,
     -1,
     1,
     kOvaOk,
     {"GetPosition", "GetLength", "GetData", "SetPosition(30)"},
     {kHeader, "220 Service ready..xxxxx!"}},
    {"GivenLength",
     "220 Ready\r\n",
     4,
     5,
     1,
     kOvaOk,
     {"GetPosition", "GetLength", "GetData", "SetPosition(9)"},
     {kHeader, "Ready"}},
    {"RestAtEnd", "220 Ready\r\n", 11, -1, 1, kOvaOk, {"GetPosition", "GetLength"}, {}},
    {"ZeroLength", "220 Ready\r\n", 3, 0, 1, kOvaOk, {"GetPosition", "GetLength"}, {}},
    {"VersionTwo", "220 Ready\r\n", 0, -1, 2, kOvaInvalidArg, {}, {}},
    {"LengthPastEnd", "220 Ready\r\n", 4, 8, 1, kOvaInvalidArg, kRefused, {}},
    {"LengthBelowMinusOne", "220 Ready\r\n", 0, -7, 1, kOvaInvalidArg, kRefused, {}},
    {"PositionPastEnd", "220 Ready\r\n", 12, -1, 1, kOvaInvalidArg, kRefused, {}},
};

INSTANTIATE_TEST_SUITE_P(Layers, DisplayLayer, ::testing::ValuesIn(kDisplayRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Display, WithoutTheMessagesBytesAppendsNothing) {
    FakeMessageBuffer buffer("220 Ready\r\n");
    buffer.ReportNoData();
    RecordingDisplaySink sink;
    OvaDecodeInfo info = ova_test::MakeDecodeInfo(-1);
    IOvaProtocolDecoder* decoder = CreateDecoder();
    EXPECT_EQ(decoder->Display(&buffer, &sink, &info, ova_test::AnyLayerContext()), kOvaInvalidArg);
    decoder->Release();
    EXPECT_TRUE(sink.texts.empty());
    EXPECT_EQ(buffer.calls, (Calls{"GetPosition", "GetLength", "GetData"}));
}

TEST(Display, TestsEveryPointerFirst) {
    FakeMessageBuffer buffer("220 Ready\r\n");
    RecordingDisplaySink sink;
    OvaDecodeInfo info = ova_test::MakeDecodeInfo(-1);
    OvaLayerContext* context = ova_test::AnyLayerContext();
    IOvaProtocolDecoder* decoder = CreateDecoder();
    EXPECT_EQ(decoder->Display(nullptr, &sink, &info, context), kOvaPointer);
    EXPECT_EQ(decoder->Display(&buffer, nullptr, &info, context), kOvaPointer);
    EXPECT_EQ(decoder->Display(&buffer, &sink, nullptr, context), kOvaPointer);
    EXPECT_EQ(decoder->Display(&buffer, &sink, &info, nullptr), kOvaPointer);
    decoder->Release();
    EXPECT_TRUE(buffer.calls.empty());
    EXPECT_TRUE(sink.texts.empty());
}

}  // namespace

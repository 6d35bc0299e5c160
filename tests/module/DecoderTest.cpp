// The decoder object: id resolution through the site, the registry's rules,
// and Decode's argument and window rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "DecodeFTP.h"
#include "ModuleTestSupport.h"

namespace {

using namespace ftp_test;
using ova_test::FakeMessageBuffer;
using ova_test::RecordingAttributeSet;
using ova_test::RecordingSite;
using Calls = std::vector<std::string>;

struct DecoderDeleter {
    void operator()(IOvaProtocolDecoder* decoder) const { decoder->Release(); }
};
using DecoderPtr = std::unique_ptr<IOvaProtocolDecoder, DecoderDeleter>;
DecoderPtr MakeDecoder() { return DecoderPtr(CreateDecoder()); }

class Decoder : public ::testing::Test {
protected:
    void SetUp() override {
        UnresolveAllIds();
        ASSERT_NE(decoder, nullptr);
    }
    DecoderPtr decoder = MakeDecoder();
};

std::vector<std::string> SortedNames() {
    std::vector<std::string> names;
    for (const auto& [name, id] : KnownIds()) names.push_back(name);
    std::sort(names.begin(), names.end());  // std::string sorts as unsigned bytes
    return names;
}

TEST_F(Decoder, InitialiseLooksEveryNameUpOnceInByteOrder) {
    RecordingSite site(KnownIds());
    EXPECT_EQ(decoder->Initialise(&site), kOvaOk);
    std::vector<std::string> names;
    for (const RecordingSite::Call& call : site.calls) {
        names.push_back(call.name);
        EXPECT_EQ(call.idOnEntry, -1) << call.name;
    }
    EXPECT_EQ(names, SortedNames());
    EXPECT_EQ(g_idFtpEvent.load(), kFtpEvent);
    EXPECT_EQ(g_idInternetProtIndication.load(), kProtIndication);
    EXPECT_EQ(g_idFtpFileName.load(), kFileName);
    EXPECT_EQ(g_idFtpContentLength.load(), kContentLength);
    EXPECT_EQ(g_idMobileAddr.load(), kMobileAddr);
    EXPECT_EQ(g_idMobilePort.load(), kMobilePort);
    EXPECT_EQ(g_idServerAddr.load(), kServerAddr);
    EXPECT_EQ(g_idServerPort.load(), kServerPort);
    EXPECT_EQ(g_idNewTaskSessionId.load(), kNewTaskSessionId);
    EXPECT_EQ(g_idPasvTaskSessionId.load(), kPasvTaskSessionId);
    EXPECT_EQ(g_idIpDestAddress.load(), kIpDestAddress);
}

TEST_F(Decoder, FailedLookUpKeepsTheIdAndIsNotReported) {
    RecordingSite failing(KnownIds());
    failing.FailLookup(kAttrFtpContentLength);
    EXPECT_EQ(decoder->Initialise(&failing), kOvaOk);
    EXPECT_EQ(g_idFtpContentLength.load(), -1);
    EXPECT_EQ(g_idFtpFileName.load(), kFileName);
    EXPECT_EQ(failing.calls.size(), 11u);

    // A later failure keeps the number of the earlier success.
    RecordingSite all(KnownIds());
    decoder->Initialise(&all);
    auto renumbered = KnownIds();
    for (auto& [name, id] : renumbered) id += 1000;
    RecordingSite again(renumbered);
    again.FailLookup(kAttrFtpEvent, static_cast<OvaStatus>(0x80070002u));
    decoder->Initialise(&again);
    EXPECT_EQ(g_idFtpEvent.load(), kFtpEvent);
    EXPECT_EQ(g_idFtpFileName.load(), kFileName + 1000);
}

TEST_F(Decoder, NullSiteIsInvalidAndChangesNoId) {
    ResolveKnownIds();
    EXPECT_EQ(decoder->Initialise(nullptr), kOvaInvalidArg);
    EXPECT_EQ(g_idFtpEvent.load(), kFtpEvent);
}

TEST_F(Decoder, DuplicateRegistrationKeepsTheFirstEntry) {
    static std::atomic<std::int32_t> duplicate{0};
    duplicate = g_attributeRegistry.RegisterAttribute(kAttrFtpEvent, &duplicate);
    EXPECT_EQ(duplicate.load(), -1);
    RecordingSite site(KnownIds());
    decoder->Initialise(&site);
    EXPECT_EQ(std::count_if(site.calls.begin(), site.calls.end(),
                            [](const auto& call) { return call.name == kAttrFtpEvent; }),
              1);
    EXPECT_EQ(duplicate.load(), -1);
    EXPECT_EQ(g_idFtpEvent.load(), kFtpEvent);
}

TEST_F(Decoder, SiteGetsACopyOfEachName) {
    // A site that scribbles over the buffer it is given.
    struct ScribblingSite final : IOvaDecoderSite {
        OvaStatus GetAttributeId(char* name, std::int32_t*) override {
            names.emplace_back(name);
            name[0] = '#';
            return kOvaFail;
        }
        std::vector<std::string> names;
    } scribbler;
    decoder->Initialise(&scribbler);
    RecordingSite site(KnownIds());
    decoder->Initialise(&site);
    EXPECT_EQ(scribbler.names, SortedNames());
    EXPECT_EQ(g_idFtpEvent.load(), kFtpEvent);
}

TEST_F(Decoder, UnusedSlotsAndTerminateReturnOk) {
    ResolveKnownIds();
    EXPECT_EQ(decoder->Reserved3(1, 2), kOvaOk);
    EXPECT_EQ(decoder->Reserved4(1), kOvaOk);
    EXPECT_EQ(decoder->Reserved6(1, 2, 3, 4), kOvaOk);
    EXPECT_EQ(decoder->Reserved8(1, 2, 3, 4), kOvaOk);
    EXPECT_EQ(decoder->Terminate(), kOvaOk);

    FakeMessageBuffer buffer("PASV\r\n");
    RecordingAttributeSet attributes;
    OvaDecodeInfo info = ova_test::MakeDecodeInfo(-1);
    EXPECT_EQ(decoder->Decode(&buffer, &attributes, &info, ova_test::AnyLayerContext()), kOvaOk);
    EXPECT_EQ(attributes.calls, (Calls{"SetInt32(102,2)", "SetInt32(101,2)"}));
}

TEST_F(Decoder, IdsResolvedThroughOneDecoderServeAnother) {
    RecordingSite site(KnownIds());
    decoder->Initialise(&site);
    DecoderPtr second = MakeDecoder();
    FakeMessageBuffer buffer("QUIT\r\n");
    RecordingAttributeSet attributes;
    OvaDecodeInfo info = ova_test::MakeDecodeInfo(-1);
    EXPECT_EQ(second->Decode(&buffer, &attributes, &info, ova_test::AnyLayerContext()), kOvaOk);
    EXPECT_EQ(attributes.calls, (Calls{"SetInt32(102,2)", "SetInt32(101,7)"}));
}

TEST_F(Decoder, DecodeTestsEveryPointerFirst) {
    FakeMessageBuffer buffer("PASV");
    RecordingAttributeSet attributes;
    OvaDecodeInfo info = ova_test::MakeDecodeInfo(-1);
    OvaLayerContext* context = ova_test::AnyLayerContext();
    struct Row {
        IOvaMessageBuffer* buffer;
        IOvaAttributeSet* attributes;
        OvaDecodeInfo* info;
        OvaLayerContext* context;
    };
    const Row rows[] = {{nullptr, &attributes, &info, context},
                        {&buffer, nullptr, &info, context},
                        {&buffer, &attributes, nullptr, context},
                        {&buffer, &attributes, &info, nullptr},
                        {nullptr, nullptr, nullptr, nullptr}};
    for (const Row& row : rows) {
        EXPECT_EQ(decoder->Decode(row.buffer, row.attributes, row.info, row.context), kOvaPointer);
    }
    EXPECT_TRUE(buffer.calls.empty());
    EXPECT_TRUE(attributes.calls.empty());
}

TEST_F(Decoder, DecodeRefusesAnyVersionButOne) {
    for (std::int32_t version : {0, 2, -1}) {
        FakeMessageBuffer buffer("PASV", 0);
        RecordingAttributeSet attributes;
        OvaDecodeInfo info = ova_test::MakeDecodeInfo(-1);
        info.version = version;
        EXPECT_EQ(decoder->Decode(&buffer, &attributes, &info, ova_test::AnyLayerContext()),
                  kOvaInvalidArg);
        EXPECT_TRUE(buffer.calls.empty());
        EXPECT_TRUE(attributes.calls.empty());
    }
}

struct WindowRow {
    const char* name;
    std::string message;
    std::int32_t position;
    std::int32_t layerLength;
    std::int32_t reportedLength;  // what GetLength says; -1: the message's size
    OvaStatus status;
    Calls bufferCalls;
    Calls attributeCalls;
};
void PrintTo(const WindowRow& row, std::ostream* os) { *os << row.name; }

class DecodeWindow : public ::testing::TestWithParam<WindowRow> {
protected:
    static void SetUpTestSuite() { ResolveKnownIds(); }
};

TEST_P(DecodeWindow, HandsTheClassifierExactlyTheLayer) {
    const WindowRow& row = GetParam();
    FakeMessageBuffer buffer(row.message, row.position);
    if (row.reportedLength >= 0) buffer.ReportLength(row.reportedLength);
    RecordingAttributeSet attributes;
    OvaDecodeInfo info = ova_test::MakeDecodeInfo(row.layerLength);
    DecoderPtr decoder = MakeDecoder();
    EXPECT_EQ(decoder->Decode(&buffer, &attributes, &info, ova_test::AnyLayerContext()),
              row.status);
    EXPECT_EQ(buffer.calls, row.bufferCalls);
    EXPECT_EQ(attributes.calls, row.attributeCalls);
    if (row.status != kOvaOk) {
        EXPECT_EQ(buffer.position(), row.position);
    }
}

const Calls kRefused{"GetPosition", "GetLength"};
const std::string kThirty = "01234RETR abcdefghijklmnopqrst";           // 30 bytes
const std::string kForty = "xxxxxxxxxxxxRETR abZZZZZZZZZZZZZZZZZZZZZ";  // 40 bytes

const WindowRow kWindowRows[] = {
    {"RestFromFive",
     kThirty,
     5,
     -1,
     -1,
     kOvaOk,
     {"GetPosition", "GetLength", "GetData", "SetPosition(30)"},
     {"SetInt32(102,2)", "SetString(103,\"abcdefghijklmnopqrst\")", "SetInt32(101,1)"}},
    {"SevenAtTwelve",
     kForty,
     12,
     7,
     -1,
     kOvaOk,
     {"GetPosition", "GetLength", "GetData", "SetPosition(19)"},
     {"SetInt32(102,2)", "SetString(103,\"ab\")", "SetInt32(101,1)"}},
    {"ExactlyToTheEnd",
     kForty,
     12,
     28,
     -1,
     kOvaOk,
     {"GetPosition", "GetLength", "GetData", "SetPosition(40)"},
     {"SetInt32(102,2)", "SetString(103,\"abZZZZZZZZZZZZZZZZZZZZZ\")", "SetInt32(101,1)"}},
    {"ZeroLength",
     kForty,
     12,
     0,
     -1,
     kOvaOk,
     {"GetPosition", "GetLength", "GetData", "SetPosition(12)"},
     {"SetInt32(102,2)"}},
    {"RestAtEnd",
     kThirty,
     30,
     -1,
     -1,
     kOvaOk,
     {"GetPosition", "GetLength", "GetData", "SetPosition(30)"},
     {"SetInt32(102,2)"}},
    {"NegativePosition", kForty, -1, 5, -1, kOvaInvalidArg, kRefused, {}},
    {"PositionPastEnd", kForty, 41, -1, -1, kOvaInvalidArg, kRefused, {}},
    {"LengthBelowMinusOne", kForty, 12, -2, -1, kOvaInvalidArg, kRefused, {}},
    {"LengthPastEnd", kForty, 12, 29, -1, kOvaInvalidArg, kRefused, {}},
    {"HugeLength", kForty, 12, INT32_MAX, -1, kOvaInvalidArg, kRefused, {}},
    {"MessageShorterThanPosition", kForty, 12, -1, 10, kOvaInvalidArg, kRefused, {}},
};

INSTANTIATE_TEST_SUITE_P(Windows, DecodeWindow, ::testing::ValuesIn(kWindowRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

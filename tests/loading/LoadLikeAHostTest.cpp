// The built module, loaded as a host loads it: by path, the two exports by
// name, and from then on only the decoder interface. What the host sees is
// recorded by the fakes of tests/support. The same body runs on Linux
// (dlopen) and on Windows (LoadLibrary, under Wine).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "DefaultDocument.h"
#include "HostAttributeIds.h"
#include "IOvaProtocolDecoder.h"
#include "ModuleLibrary.h"
#include "OvaFtpModuleFacts.h"
#include "OvaHostFakes.h"
#include "OvaStartGate.h"
#include "OvdIP_Common.h"

namespace {

using ova_test::FakeMessageBuffer;
using ova_test::kHostIds;
using ova_test::ModuleLibrary;
using ova_test::RecordingAttributeSet;
using ova_test::RecordingDisplaySink;
using ova_test::RecordingSite;
using enum ova_test::HostAttributeId;

constexpr std::uint32_t kMobile = 0xC0A8000A;  // 192.168.0.10
constexpr std::uint32_t kServer = 0xC0A80001;  // 192.168.0.1
constexpr std::int32_t kTextStyle = 4;
constexpr char kFrameHeader[] = "\n*** Application Frame ***\n";

// "SetInt32(101," begins every write of the FTP event.
const std::string kEventWrite = "SetInt32(" + std::to_string(kFtpEvent) + ",";

std::string Call(const char* slot, std::int32_t id, const std::string& value) {
    return std::string(slot) + "(" + std::to_string(id) + "," + value + ")";
}

struct Message {
    const char* name;
    std::string_view text;
    std::uint32_t destination;  // where the message travels to
    std::vector<std::string> expectedCalls;
};

std::vector<Message> ControlDialogue() {
    const std::int64_t sessionId = OvdIP_GenerateSessionID(kMobile, 1025, kServer, 20);
    return {
        {"USER",
         "USER anonymous\r\n",
         kServer,
         {Call("SetInt32", kProtIndication, "2"), Call("SetInt32", kFtpEvent, "9")}},
        {"PORT",
         "PORT 192,168,0,10,4,1\r\n",
         kServer,
         {Call("SetInt32", kProtIndication, "2"), Call("SetUInt32", kMobileAddr, "0xC0A8000A"),
          Call("SetUInt16", kMobilePort, "1025"),
          Call("SetInt64", kNewTaskSessionId, std::to_string(sessionId)),
          "GetValue(" + std::to_string(kIpDestAddress) + ")",
          Call("SetUInt32", kServerAddr, "0xC0A80001"), Call("SetInt32", kFtpEvent, "3")}},
        {"227",
         "227 Entering Passive Mode (192,168,0,1,19,137)\r\n",
         kMobile,
         {Call("SetInt32", kProtIndication, "2"), Call("SetUInt32", kServerAddr, "0xC0A80001"),
          Call("SetUInt16", kServerPort, "5001"),
          "GetValue(" + std::to_string(kIpDestAddress) + ")",
          Call("SetUInt32", kMobileAddr, "0xC0A8000A"), Call("SetInt32", kFtpEvent, "4")}},
        {"150",
         "150 Opening BINARY mode data connection for a.txt (512 bytes).\r\n",
         kMobile,
         {Call("SetInt32", kProtIndication, "2"), Call("SetInt32", kContentLength, "512"),
          Call("SetInt32", kFtpEvent, "21")}},
    };
}

// The rendering a host shows: line ends become full stops.
std::string Printable(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        if (c == '\r' || c == '\n') c = '.';
    }
    return shown;
}

class LoadLikeAHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.loaded()) << OVA_MODULE_PATH << ": " << module.error();
        ASSERT_NE(module.getDecoder, nullptr);
        ASSERT_NE(module.getXMLConfig, nullptr);
    }

    ModuleLibrary module{OVA_MODULE_PATH};
};

TEST_F(LoadLikeAHost, TwoDecodersDecodeAndDisplayAControlDialogue) {
    IOvaProtocolDecoder* first = nullptr;
    IOvaProtocolDecoder* second = nullptr;
    ASSERT_EQ(module.getDecoder(0, &first), kOvaOk);
    ASSERT_EQ(module.getDecoder(0, &second), kOvaOk);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    // One Initialise serves every decoder of the module: the ids are shared.
    RecordingSite site(kHostIds);
    ASSERT_EQ(first->Initialise(&site), kOvaOk);
    EXPECT_EQ(site.calls.size(), kHostIds.size());

    for (const Message& message : ControlDialogue()) {
        for (IOvaProtocolDecoder* decoder : {first, second}) {
            SCOPED_TRACE(std::string(message.name) + (decoder == first ? " first" : " second"));
            RecordingAttributeSet attributes;
            attributes.ScriptValue(kIpDestAddress,
                                   RecordingAttributeSet::UInt32Value(message.destination));
            FakeMessageBuffer decodeBuffer(message.text);
            OvaDecodeInfo info = ova_test::MakeDecodeInfo(kOvaRestOfMessage, message.destination);

            EXPECT_EQ(
                decoder->Decode(&decodeBuffer, &attributes, &info, ova_test::AnyLayerContext()),
                kOvaOk);
            EXPECT_EQ(attributes.calls, message.expectedCalls);
            EXPECT_EQ(decodeBuffer.position(), static_cast<std::int32_t>(message.text.size()));

            RecordingDisplaySink sink;
            FakeMessageBuffer displayBuffer(message.text);
            EXPECT_EQ(decoder->Display(&displayBuffer, &sink, &info, ova_test::AnyLayerContext()),
                      kOvaOk);
            ASSERT_EQ(sink.texts.size(), 2u);
            EXPECT_EQ(sink.texts[0].style, kTextStyle);
            EXPECT_EQ(sink.texts[0].text, kFrameHeader);
            EXPECT_EQ(sink.texts[1].style, kTextStyle);
            EXPECT_EQ(sink.texts[1].text, Printable(message.text));
            EXPECT_EQ(displayBuffer.position(), static_cast<std::int32_t>(message.text.size()));
        }
    }

    EXPECT_EQ(first->Terminate(), kOvaOk);
    first->Release();
    second->Release();
    EXPECT_EQ(module.Unload(), 0);
}

TEST_F(LoadLikeAHost, ConfigurationDocumentThroughTheExport) {
    std::int32_t needed = 0;
    EXPECT_EQ(module.getXMLConfig(nullptr, 0, &needed), kOvaOk);
    ASSERT_EQ(needed, kDefaultDocumentLength + 1);

    std::vector<char> buffer(static_cast<std::size_t>(needed), '#');
    std::int32_t length = 0;
    EXPECT_EQ(module.getXMLConfig(buffer.data(), needed, &length), kOvaOk);
    EXPECT_EQ(length, kDefaultDocumentLength);
    EXPECT_STREQ(buffer.data(), kDefaultDocument);

    // A cut copy stays terminated inside the caller's buffer.
    char cut[100];
    EXPECT_EQ(module.getXMLConfig(cut, sizeof cut, &length), kOvaOk);
    EXPECT_EQ(std::string(cut), std::string(kDefaultDocument, sizeof cut - 1));
    EXPECT_EQ(length, kDefaultDocumentLength);
}

// The module and the hosts read one table (OvaFtpModuleFacts.h): the loaded
// module asks for exactly its attribute names, and decodes each of its 28
// event words, sent as a control line, into that event's code and no other.
TEST_F(LoadLikeAHost, DecodesEveryEventOfTheSharedTable) {
    IOvaProtocolDecoder* decoder = nullptr;
    ASSERT_EQ(module.getDecoder(0, &decoder), kOvaOk);
    RecordingSite site(kHostIds);
    ASSERT_EQ(decoder->Initialise(&site), kOvaOk);
    std::set<std::string> asked;
    for (const RecordingSite::Call& call : site.calls) asked.insert(call.name);
    EXPECT_EQ(asked, std::set<std::string>(std::begin(kFtpModuleAttributes),
                                           std::end(kFtpModuleAttributes)));

    for (std::int32_t code = 1; code <= kFtpEventCount; ++code) {
        // Arguments enough for every event: PORT and 227 need an endpoint.
        const std::string line = std::string(FtpEventWord(code)) + " 192,168,0,10,4,1\r\n";
        SCOPED_TRACE(line);
        FakeMessageBuffer buffer(line);
        RecordingAttributeSet attributes;
        OvaDecodeInfo info = ova_test::MakeDecodeInfo(kOvaRestOfMessage, kServer);
        EXPECT_EQ(decoder->Decode(&buffer, &attributes, &info, ova_test::AnyLayerContext()),
                  kOvaOk);
        std::vector<std::string> events;
        for (const std::string& call : attributes.calls) {
            if (call.rfind(kEventWrite, 0) == 0) events.push_back(call);
        }
        EXPECT_EQ(events, std::vector<std::string>{kEventWrite + std::to_string(code) + ")"});
    }
    decoder->Release();
}

// Each load builds the module-wide objects again, so the first document
// request of the second load again finds no bindings and appends two; each
// unload runs the module's destructors.
TEST(LoadLikeAHostTwice, ReloadStartsFromAFreshModule) {
    ASSERT_FALSE(ModuleLibrary::IsMapped(OVA_MODULE_PATH));
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        ModuleLibrary module(OVA_MODULE_PATH);
        ASSERT_TRUE(module.loaded()) << module.error();
        std::int32_t needed = 0;
        EXPECT_EQ(module.getXMLConfig(nullptr, 0, &needed), kOvaOk);
        EXPECT_EQ(needed, kDefaultDocumentLength + 1);
        IOvaProtocolDecoder* decoder = nullptr;
        ASSERT_EQ(module.getDecoder(7, &decoder), kOvaOk);
        decoder->Release();
        EXPECT_EQ(module.Unload(), 0);
        EXPECT_FALSE(ModuleLibrary::IsMapped(OVA_MODULE_PATH));
    }
}

// A copy of the library under a name of its own is a module loaded afresh:
// its descriptor has no bindings yet and its one-time step has not run.
class FreshModuleCopy {
public:
    explicit FreshModuleCopy(int round) {
        const std::filesystem::path original(OVA_MODULE_PATH);
        // Beside the original, so that the copy finds the platform libraries.
        path_ = original.parent_path() / (original.stem().string() + ".fresh" +
                                          std::to_string(round) + original.extension().string());
        // A leftover of an interrupted run is removed first: overwrite_existing
        // fails with "File exists" in MinGW-w64's GCC 12 library, whose
        // equivalence test takes any two files on one drive for the same.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        std::filesystem::copy_file(original, path_);
    }
    ~FreshModuleCopy() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Two host threads make the module's first call at the same moment: the
// document either of them gets lists the two default bindings once.
TEST(LoadLikeAHostConcurrently, FirstCallsFromTwoThreadsAddTwoBindings) {
    constexpr int kRounds = 8;
    constexpr int kThreads = 2;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const FreshModuleCopy copy(round);
        std::string documents[kThreads];
        {
            ModuleLibrary fresh(copy.path());
            ASSERT_TRUE(fresh.loaded()) << fresh.error();
            ASSERT_NE(fresh.getXMLConfig, nullptr);
            ova_test::StartGate start(kThreads);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    std::vector<char> buffer(1024, '\0');
                    start.arrive_and_wait();
                    fresh.getXMLConfig(buffer.data(), static_cast<std::int32_t>(buffer.size()),
                                       nullptr);
                    documents[t] = buffer.data();
                });
            }
            for (std::thread& thread : threads) thread.join();
        }
        for (const std::string& document : documents) {
            EXPECT_EQ(document, kDefaultDocument);
        }
    }
}

}  // namespace

// Driving a decoder per message, against a recording fake decoder, and the
// printed forms of the result.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "driver/MessageDriver.h"
#include "driver/SegmentMessages.h"
#include "output/Formatting.h"
#include "output/MessageWriters.h"

namespace ovahost {
namespace {

// Records what the host hands it; writes what the test tells it to.
class RecordingDecoder final : public IOvaProtocolDecoder {
public:
    struct DecodeCall {
        std::string bytes;
        OvaDecodeInfo info{};
        bool contextGiven = false;
        OvaRetVal destAddress;  // as GetValue answered during Decode
        std::size_t valuesBefore = 0;
    };

    std::int32_t destId = kOvaUnresolvedId;
    std::int32_t eventId = kOvaUnresolvedId;
    std::int32_t fileId = kOvaUnresolvedId;
    std::int32_t sessionId = kOvaUnresolvedId;
    std::vector<DecodeCall> calls;
    OvaStatus decodeResult = kOvaOk;

    OvaStatus Initialise(IOvaDecoderSite* site) override {
        char dest[] = "ATTR_ID_GPRS_IP_DEST_ADDRESS";
        char event[] = "ATTR_ID_FTP_EVENT";
        char file[] = "ATTR_ID_OVELA_Task_FTP_File_Name";
        char session[] = "ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID";
        site->GetAttributeId(dest, &destId);
        site->GetAttributeId(event, &eventId);
        site->GetAttributeId(file, &fileId);
        site->GetAttributeId(session, &sessionId);
        return kOvaOk;
    }
    OvaStatus Terminate() override { return kOvaOk; }
    OvaStatus Reserved3(std::int32_t, std::int32_t) override { return kOvaOk; }
    OvaStatus Reserved4(std::int32_t) override { return kOvaOk; }
    OvaStatus Decode(IOvaMessageBuffer* buffer, IOvaAttributeSet* attributes, OvaDecodeInfo* info,
                     OvaLayerContext* context) override {
        DecodeCall call;
        call.bytes.assign(reinterpret_cast<const char*>(buffer->GetData()),
                          static_cast<std::size_t>(buffer->GetLength()));
        call.info = *info;
        call.contextGiven = context != nullptr;
        call.destAddress = attributes->GetValue(destId, kOvaAttrArg1, kOvaAttrArg2);
        attributes->SetInt32(eventId, 1, kOvaAttrArg1, kOvaAttrArg2, kOvaAttrArg3);
        attributes->SetString(fileId, "a \"b\"\xE9.txt", kOvaAttrArg1, kOvaAttrArg2, kOvaAttrArg3);
        attributes->SetInt64(sessionId, -2, kOvaAttrArg1, kOvaAttrArg2, kOvaAttrArg3);
        buffer->SetPosition(buffer->GetLength());
        calls.push_back(call);
        return decodeResult;
    }
    OvaStatus Reserved6(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
        return kOvaOk;
    }
    OvaStatus Display(IOvaMessageBuffer* buffer, IOvaDisplaySink* sink, OvaDecodeInfo*,
                      OvaLayerContext*) override {
        std::string text(reinterpret_cast<const char*>(buffer->GetData()),
                         static_cast<std::size_t>(buffer->GetLength()));
        for (char& c : text) {
            if (c == '\r' || c == '\n') c = '.';
        }
        sink->AddText(kOvaDisplayStyleText, "\n*** Application Frame ***\n");
        sink->AddText(kOvaDisplayStyleText, text.c_str());
        return kOvaOk;
    }
    OvaStatus Reserved8(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
        return kOvaOk;
    }
    void Release() override {}
};

class CollectingOutput final : public IMessageConsumer {
public:
    std::vector<MessageRecord> messages;  // their bytes are not kept
    std::vector<std::string> text;
    std::vector<std::string> jsonl;
    OutputOptions options;

    void OnMessage(const MessageRecord& decoded) override {
        messages.push_back(decoded);
        text.push_back(Render<TextWriter>(decoded));
        jsonl.push_back(Render<JsonlWriter>(decoded));
    }

private:
    template <typename Writer>
    std::string Render(const MessageRecord& decoded) {
        char* data = nullptr;
        std::size_t size = 0;
        std::FILE* memory = open_memstream(&data, &size);
        {
            OutputStream stream(memory, "memory");
            Writer(stream, options).OnMessage(decoded);
        }
        std::fclose(memory);
        std::string out(data, size);
        std::free(data);
        return out;
    }
};

Endpoint V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
    Endpoint e;
    e.address.bytes = {a, b, c, d};
    e.port = port;
    return e;
}

Endpoint V6Host(std::uint8_t last, std::uint16_t port) {
    Endpoint e;
    e.address.v6 = true;
    e.address.bytes = {0x20, 0x01, 0x0d, 0xb8};
    e.address.bytes[15] = last;
    e.port = port;
    return e;
}

struct DriverFixture : ::testing::Test {
    DecoderSite site;
    RecordingDecoder decoder;
    CollectingOutput output;

    void SetUp() override { ASSERT_EQ(decoder.Initialise(&site), kOvaOk); }

    MessageRecord Message(const std::string& bytes, Endpoint src, Endpoint dst) {
        MessageRecord m;
        m.src = src;
        m.dst = dst;
        m.meta.frame = 12;
        m.meta.seconds = 1700000000;
        m.meta.microseconds = 42;
        m.bytes = bytes;
        return m;
    }
};

TEST_F(DriverFixture, Ipv4WritesTheDestinationBeforeTheDecoderAndFillsTheLayerDescription) {
    MessageDriver driver(decoder, site, output, false);
    const std::string bytes = "RETR a\r\n";
    driver.OnMessage(Message(bytes, V4(10, 0, 0, 1, 40000), V4(192, 168, 0, 10, 21)));

    ASSERT_EQ(decoder.calls.size(), 1u);
    const auto& call = decoder.calls[0];
    EXPECT_EQ(call.bytes, bytes);
    EXPECT_EQ(call.info.version, 1);
    EXPECT_EQ(call.info.layerLength, -1);
    EXPECT_EQ(call.info.destinationAddress, 0xC0A8000Au);
    EXPECT_EQ(call.info.sourceAddress, 0x0A000001u);
    EXPECT_EQ(call.info.destinationPort, 21);
    EXPECT_TRUE(call.contextGiven);
    EXPECT_EQ(call.destAddress.status, 0);
    EXPECT_EQ(call.destAddress.type, OvaTypeUInt32);
    EXPECT_EQ(call.destAddress.value.u32, 0xC0A8000Au);

    // Only what the decoder wrote is reported, in its order.
    ASSERT_EQ(output.messages.size(), 1u);
    const auto& attributes = output.messages[0].attributes;
    ASSERT_EQ(attributes.size(), 3u);
    EXPECT_EQ(attributes[0].name, "ATTR_ID_FTP_EVENT");
    EXPECT_EQ(attributes[1].name, "ATTR_ID_OVELA_Task_FTP_File_Name");
    EXPECT_EQ(attributes[2].name, "ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID");
    EXPECT_EQ(driver.Messages(), 1u);
}

TEST_F(DriverFixture, Ipv6WritesNoDestinationAndPassesAddressZero) {
    MessageDriver driver(decoder, site, output, false);
    driver.OnMessage(Message("PWD\r\n", V6Host(1, 40000), V6Host(2, 21)));
    ASSERT_EQ(decoder.calls.size(), 1u);
    EXPECT_EQ(decoder.calls[0].info.destinationAddress, 0u);
    EXPECT_EQ(decoder.calls[0].destAddress.status, kOvaStatusNoValue);
    const nlohmann::json j = nlohmann::json::parse(output.jsonl[0]);
    EXPECT_EQ(j["src"], "[2001:db8::1]:40000");
    EXPECT_EQ(j["dst"], "[2001:db8::2]:21");
}

TEST_F(DriverFixture, TextAndJsonlCarryEventEndpointsAndValues) {
    MessageDriver driver(decoder, site, output, false);
    driver.OnMessage(Message("RETR a\r\n", V4(10, 0, 0, 1, 40000), V4(10, 0, 0, 2, 21)));
    EXPECT_EQ(output.text[0],
              "12 2023-11-14T22:13:20.000042Z 10.0.0.1:40000 > 10.0.0.2:21 RETR "
              "file=\"a \\\"b\\\"\\xE9.txt\" session=0xFFFFFFFFFFFFFFFE | RETR \"a\"\n");
    const nlohmann::json j = nlohmann::json::parse(output.jsonl[0]);
    EXPECT_EQ(j["frame"], 12);
    EXPECT_FALSE(j.contains("file"));
    EXPECT_EQ(j["time"], "2023-11-14T22:13:20.000042Z");
    EXPECT_EQ(j["src"], "10.0.0.1:40000");
    EXPECT_EQ(j["dst"], "10.0.0.2:21");
    EXPECT_EQ(j["event"], "RETR");
    EXPECT_EQ(j["attributes"]["ATTR_ID_FTP_EVENT"], 1);
    // A 64-bit identifier in the text line's hex form, which no reader rounds.
    EXPECT_EQ(j["attributes"]["ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID"], "0xFFFFFFFFFFFFFFFE");
    // 0xE9 alone is no UTF-8: \xE9 in the string the reader gets.
    EXPECT_EQ(j["attributes"]["ATTR_ID_OVELA_Task_FTP_File_Name"], "a \"b\"\\xE9.txt");
    EXPECT_EQ(j["line"]["verb"], "RETR");
    EXPECT_EQ(j["line"]["argument"], "a");
    const std::string keys = output.jsonl[0];
    EXPECT_LT(keys.find("ATTR_ID_FTP_EVENT"), keys.find("ATTR_ID_OVELA_Task_FTP_File_Name"));
}

TEST_F(DriverFixture, DisplayMasksThePasswordUnlessAsked) {
    for (const bool show : {false, true}) {
        CollectingOutput out;
        out.options.showPasswords = show;
        MessageDriver driver(decoder, site, out, true);
        driver.OnMessage(Message("PASS s3cr.et\r\n", V4(10, 0, 0, 1, 40000), V4(10, 0, 0, 2, 21)));
        ASSERT_EQ(out.text.size(), 1u);
        const nlohmann::json j = nlohmann::json::parse(out.jsonl[0]);
        if (show) {
            EXPECT_NE(out.text[0].find("PASS s3cr.et.."), std::string::npos);
            EXPECT_EQ(j["display"], "\n*** Application Frame ***\nPASS s3cr.et..");
        } else {
            EXPECT_EQ(out.text[0].find("s3cr"), std::string::npos) << out.text[0];
            EXPECT_NE(out.text[0].find("PASS ********.."), std::string::npos);
            EXPECT_EQ(j["display"], "\n*** Application Frame ***\nPASS ********..");
        }
    }
}

// How a message ended, as the stream stage said: a short marker in text, one
// field in JSON; nothing for a complete one.
TEST_F(DriverFixture, EveryMessageShowsHowItEnded) {
    struct Row {
        MessageEnd end;
        const char* marker;  // null: none
    };
    for (const Row& row :
         {Row{MessageEnd::kComplete, nullptr}, Row{MessageEnd::kCut, "cut"},
          Row{MessageEnd::kBeforeGap, "gap"}, Row{MessageEnd::kUnterminated, "unterminated"}}) {
        SCOPED_TRACE(static_cast<int>(row.end));
        CollectingOutput out;
        MessageDriver driver(decoder, site, out, false);
        const std::string bytes = "RETR a";  // the record's view points into it
        MessageRecord m = Message(bytes, V4(10, 0, 0, 1, 40000), V4(10, 0, 0, 2, 21));
        m.end = row.end;
        driver.OnMessage(m);
        ASSERT_EQ(out.messages.size(), 1u);
        EXPECT_EQ(out.messages[0].end, row.end);
        const nlohmann::json j = nlohmann::json::parse(out.jsonl[0]);
        if (row.marker == nullptr) {
            EXPECT_FALSE(j.contains("end"));
            EXPECT_EQ(out.text[0].find(" ["), std::string::npos) << out.text[0];
        } else {
            EXPECT_EQ(j["end"], row.marker);
            EXPECT_NE(out.text[0].find(std::string(" [") + row.marker + "]"), std::string::npos)
                << out.text[0];
        }
    }
}

TEST_F(DriverFixture, ARefusedDecodeIsCountedAndShown) {
    decoder.decodeResult = kOvaFail;
    MessageDriver driver(decoder, site, output, false);
    driver.OnMessage(Message("X\r\n", V4(10, 0, 0, 1, 40000), V4(10, 0, 0, 2, 21)));
    EXPECT_EQ(driver.DecodeFailures(), 1u);
    EXPECT_NE(output.text[0].find("decode-failed=0x80004005"), std::string::npos);
}

// The record's entries are written over from message to message: each
// message still shows exactly its own values, whatever kinds and how many the
// message before had at the same places.
TEST(MessageDriverValues, EachMessageShowsItsOwnValuesOverTheLastOnes) {
    using Value = std::variant<std::int64_t, std::uint64_t, double, std::string>;
    struct Written {
        std::int32_t slot;  // which of the names
        std::int32_t type;
        Value value;
    };
    class ScriptedDecoder final : public IOvaProtocolDecoder {
    public:
        std::vector<std::vector<Written>> script;
        std::int32_t ids[3] = {};
        std::size_t next = 0;
        OvaStatus Initialise(IOvaDecoderSite* site) override {
            char a[] = "ATTR_ID_FTP_EVENT";
            char b[] = "ATTR_ID_OVELA_Task_FTP_File_Name";
            char c[] = "ATTR_ID_FTP_Indicated_Content_Length";
            site->GetAttributeId(a, &ids[0]);
            site->GetAttributeId(b, &ids[1]);
            site->GetAttributeId(c, &ids[2]);
            return kOvaOk;
        }
        OvaStatus Terminate() override { return kOvaOk; }
        OvaStatus Reserved3(std::int32_t, std::int32_t) override { return kOvaOk; }
        OvaStatus Reserved4(std::int32_t) override { return kOvaOk; }
        OvaStatus Decode(IOvaMessageBuffer*, IOvaAttributeSet* set, OvaDecodeInfo*,
                         OvaLayerContext*) override {
            for (const Written& w : script[next]) {
                const std::int32_t id = ids[w.slot];
                if (const auto* s = std::get_if<std::string>(&w.value)) {
                    set->SetString(id, s->c_str(), kOvaAttrArg1, kOvaAttrArg2, kOvaAttrArg3);
                } else if (const auto* d = std::get_if<double>(&w.value)) {
                    set->SetDouble(id, *d, kOvaAttrArg1, kOvaAttrArg2, kOvaAttrArg3);
                } else if (const auto* u = std::get_if<std::uint64_t>(&w.value)) {
                    set->SetUInt64(id, *u, kOvaAttrArg1, kOvaAttrArg2, kOvaAttrArg3);
                } else if (w.type == OvaTypeInt32) {
                    set->SetInt32(id, static_cast<std::int32_t>(std::get<std::int64_t>(w.value)),
                                  kOvaAttrArg1, kOvaAttrArg2, kOvaAttrArg3);
                } else {
                    set->SetInt64(id, std::get<std::int64_t>(w.value), kOvaAttrArg1, kOvaAttrArg2,
                                  kOvaAttrArg3);
                }
            }
            ++next;
            return kOvaOk;
        }
        OvaStatus Reserved6(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
            return kOvaOk;
        }
        OvaStatus Display(IOvaMessageBuffer*, IOvaDisplaySink*, OvaDecodeInfo*,
                          OvaLayerContext*) override {
            return kOvaOk;
        }
        OvaStatus Reserved8(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {
            return kOvaOk;
        }
        void Release() override {}
    };
    class Checker final : public IMessageConsumer {
    public:
        std::vector<std::vector<NamedValue>> seen;
        void OnMessage(const MessageRecord& m) override { seen.push_back(m.attributes); }
    };
    const std::string longText(100, 'x');
    const std::vector<std::vector<Written>> script = {
        {{0, OvaTypeInt32, std::int64_t{22}}},
        {{1, OvaTypeString, std::string("short")}, {0, OvaTypeInt32, std::int64_t{5}}},
        {{1, OvaTypeString, longText}, {2, kOvaTypeUInt64, std::uint64_t{7}}},
        {{1, OvaTypeString, std::string("b")},
         {2, OvaTypeDouble, 2.5},
         {0, kOvaTypeInt64, std::int64_t{-9}}},
        {},
        {{2, OvaTypeString, std::string()},
         {1, OvaTypeDouble, -1.0},
         {0, OvaTypeString, longText + "y"}},
        {{0, OvaTypeInt32, std::int64_t{1}}, {0, OvaTypeInt32, std::int64_t{2}}},
    };
    DecoderSite site;
    ScriptedDecoder decoder;
    decoder.script = script;
    ASSERT_EQ(decoder.Initialise(&site), kOvaOk);
    Checker checker;
    MessageDriver driver(decoder, site, checker, false);
    for (std::size_t i = 0; i < script.size(); ++i) {
        MessageRecord m;
        m.src = V4(10, 0, 0, 1, 40000);
        m.dst = V4(10, 0, 0, 2, 21);
        m.bytes = "NOOP\r\n";
        driver.OnMessage(m);
    }
    ASSERT_EQ(checker.seen.size(), script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<NamedValue>& got = checker.seen[i];
        ASSERT_EQ(got.size(), script[i].size());
        for (std::size_t j = 0; j < got.size(); ++j) {
            SCOPED_TRACE(j);
            const Written& w = script[i][j];
            EXPECT_EQ(got[j].name, *site.NameOf(decoder.ids[w.slot]));
            EXPECT_EQ(got[j].value.id, decoder.ids[w.slot]);
            EXPECT_EQ(got[j].value.type, w.type);
            EXPECT_FALSE(got[j].value.byHost);
            EXPECT_EQ(got[j].value.value, w.value);
        }
    }
}

TEST(SegmentMessages, PassesNonEmptyPayloadsOnBoundPortsOnly) {
    struct Recorder final : IMessageConsumer {
        std::vector<std::string> seen;
        void OnMessage(const MessageRecord& m) override { seen.emplace_back(m.bytes); }
    } recorder;
    SegmentMessages segments({20, 21}, recorder);
    const std::string text = "NOOP\r\n";
    const auto segment = [&](std::uint16_t sport, std::uint16_t dport, std::uint32_t length) {
        TcpSegment s;
        s.src = V4(10, 0, 0, 1, sport);
        s.dst = V4(10, 0, 0, 2, dport);
        s.payload = reinterpret_cast<const std::uint8_t*>(text.data());
        s.length = length;
        return s;
    };
    segments.OnSegment(segment(40000, 21, 6));
    segments.OnSegment(segment(21, 40000, 6));
    segments.OnSegment(segment(20, 40001, 4));
    segments.OnSegment(segment(40000, 2121, 6));
    segments.OnSegment(segment(40000, 21, 0));
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"NOOP\r\n", "NOOP\r\n", "NOOP"}));
}

}  // namespace
}  // namespace ovahost

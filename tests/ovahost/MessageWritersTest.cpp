// The message writers over records made by hand: the host's reading of the
// line beside the decoder's attributes, shortened in text and whole in JSON,
// the protocol indication's name, and the same endpoint in both forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "OvaFtpModuleFacts.h"
#include "output/MessageWriters.h"
#include "output/OutputStream.h"

namespace ovahost {
namespace {

template <typename Writer>
std::string Render(const MessageRecord& record) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&data, &size);
    {
        OutputStream stream(memory, "memory");
        Writer(stream, OutputOptions{}).OnMessage(record);
        stream.Flush();
    }
    std::fclose(memory);
    std::string out(data, size);
    std::free(data);
    return out;
}

MessageRecord Record(const std::string& bytes, bool fromServer) {
    MessageRecord r;
    r.src.address.v6 = true;
    r.src.address.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 0, 1};
    r.src.port = fromServer ? 21 : 40000;
    r.dst.address.bytes = {10, 0, 0, 2};
    r.dst.port = fromServer ? 40000 : 21;
    r.fromServer = fromServer;
    r.meta.frame = 7;
    r.bytes = bytes;
    AttributeValue proto;
    proto.value = std::int64_t{kFtpProtocolIndication};
    r.attributes.push_back({kAttrInternetProtIndication, proto});
    return r;
}

TEST(MessageWriters, ALongArgumentIsShortenedInTextAndWholeInJson) {
    const std::string name(300, 'n');
    const std::string bytes = "STOR " + name + "\r\n";
    const MessageRecord r = Record(bytes, false);
    const std::string text = Render<TextWriter>(r);
    EXPECT_NE(text.find(" proto=FTP(2) | STOR \"" + name.substr(0, kShownTextBytes) +
                        "\"...(300 bytes)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(name), std::string::npos);
    const nlohmann::json j = nlohmann::json::parse(Render<JsonlWriter>(r));
    EXPECT_EQ(j["line"]["verb"], "STOR");
    EXPECT_EQ(j["line"]["argument"], name);
    EXPECT_EQ(j["attributes"][kAttrInternetProtIndication], kFtpProtocolIndication);
    EXPECT_EQ(j["src"], "[::ffff:192.168.0.1]:40000");
    EXPECT_EQ(
        text.rfind("7 1970-01-01T00:00:00.000000Z [::ffff:192.168.0.1]:40000 > 10.0.0.2:21 - ", 0),
        0u)
        << text;
}

TEST(MessageWriters, AMultiLineReplyShowsItsFirstLineAndItsLineCount) {
    const std::string bytes = "211-Features:\r\n MDTM\r\n EPSV\r\n211 End\r\n";
    const MessageRecord r = Record(bytes, true);
    const std::string text = Render<TextWriter>(r);
    EXPECT_NE(text.find(" | 211 \"Features:\" (4 lines)\n"), std::string::npos) << text;
    const nlohmann::json j = nlohmann::json::parse(Render<JsonlWriter>(r));
    EXPECT_EQ(j["line"]["code"], 211);
    EXPECT_EQ(j["line"]["text"], "Features:");
    EXPECT_EQ(j["line"]["lines"], 4);
    EXPECT_FALSE(j["line"].contains("verb"));
}

}  // namespace
}  // namespace ovahost

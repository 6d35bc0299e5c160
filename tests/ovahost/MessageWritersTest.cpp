// The message writers over records made by hand: the host's reading of the
// line beside the decoder's attributes, shortened in text and whole in JSON,
// the protocol indication's name, and the same endpoint in both forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "OvaFtpModuleFacts.h"
#include "output/ControlLine.h"
#include "output/Formatting.h"
#include "output/MessageWriters.h"
#include "output/OutputStream.h"
#include "output/ValueWriter.h"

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

// A message's JSON line member by member through JsonObject, the writer of
// the other views: the message writer puts the line together through a
// pointer and must give the same bytes. Passwords shown, so the bytes are
// read as they are.
std::string ReferenceJsonLine(const MessageRecord& m, const OutputOptions& options) {
    std::string line;
    JsonObject o(line);
    o.Number("frame", m.meta.frame);
    if (options.files.size() > 1 && m.meta.fileIndex < options.files.size()) {
        o.Text("file", options.files[m.meta.fileIndex]);
    }
    o.Time("time", m.meta);
    o.Endpoint("src", m.src);
    o.Endpoint("dst", m.dst);
    const AttributeValue* event = nullptr;
    for (const NamedValue& named : m.attributes) {
        if (named.name == kAttrFtpEvent) event = &named.value;
    }
    const std::optional<std::int64_t> code = event ? IntegerOf(*event) : std::nullopt;
    const std::optional<std::string_view> word = code ? EventWord(*code) : std::nullopt;
    if (word) {
        o.Text("event", *word);
    } else if (code) {
        AppendDecimal(o.Key("event") += '"', *code);
        line += '"';
    } else {
        o.Null("event");
    }
    std::vector<std::pair<std::string_view, const AttributeValue*>> order;
    for (const NamedValue& named : m.attributes) {
        bool seen = false;
        for (auto& [name, value] : order) {
            if (name == named.name) {
                value = &named.value;
                seen = true;
            }
        }
        if (!seen) order.emplace_back(named.name, &named.value);
    }
    std::string attributes;
    JsonObject a(attributes);
    for (const auto& [name, value] : order) {
        std::string& out = a.Key(name);
        if (const auto* text = std::get_if<std::string>(&value->value)) {
            AppendJsonText(out, *text);
        } else if (const auto* real = std::get_if<double>(&value->value)) {
            AppendJsonReal(out, *real);
        } else if (LabelOf(name).kind == AttributeKind::SessionId) {
            out += '"';
            AppendHexId(out, static_cast<std::uint64_t>(*IntegerOf(*value)));
            out += '"';
        } else if (const auto* u = std::get_if<std::uint64_t>(&value->value)) {
            AppendDecimal(out, *u);
        } else {
            AppendDecimal(out, std::get<std::int64_t>(value->value));
        }
    }
    a.Close();
    o.Key("attributes") += attributes;
    const ControlLine reading = ReadControlLine(m.bytes, m.fromServer);
    std::string readingJson;
    JsonObject r(readingJson);
    if (reading.isReply) {
        r.Number("code", reading.code);
        r.Text("text", reading.text);
    } else {
        r.Text("verb", reading.verb);
        r.Text("argument", reading.argument);
    }
    r.Number("lines", std::uint64_t{reading.lines});
    r.Close();
    o.Key("line") += readingJson;
    const char* ends[] = {nullptr, "cut", "gap", "unterminated"};
    if (const char* end = ends[static_cast<int>(m.end)]) o.Text("end", end);
    if (m.decodeStatus != kOvaOk) {
        AppendHex32(o.Key("decodeStatus") += '"', static_cast<std::uint32_t>(m.decodeStatus));
        line += '"';
    }
    if (m.displayed) {
        std::string text;
        for (const std::string& piece : m.displayPieces) text += piece;
        o.Text("display", text);
        if (m.displayStatus != kOvaOk) {
            AppendHex32(o.Key("displayStatus") += '"', static_cast<std::uint32_t>(m.displayStatus));
            line += '"';
        }
    }
    o.Close();
    return line + "\n";
}

AttributeValue Value(std::int32_t id,
                     std::variant<std::int64_t, std::uint64_t, double, std::string> v) {
    AttributeValue value;
    value.id = id;
    value.value = std::move(v);
    return value;
}

// Records with every kind of value, repeated and unnamed attributes,
// escapes, IPv6, times out of range, several files, statuses and frame text.
struct EdgeRecords {
    EdgeRecords() {
        options.showPasswords = true;
        options.files = {"first.pcap", "se\"cond\x01.pcap"};
        longText = "STOR " + std::string(3000, 'x') + "\"\\\x80\xC3\xA9\x1F" +
                   std::string(2000, 'y') + "\r\n";
        bytes = {"RETR caf\xC3\xA9 \"1\".txt\r\n",
                 "211-Features:\r\n MDTM\r\n211 End\r\n",
                 longText,
                 "PASS secret\r\n",
                 "",
                 "\r\n",
                 "230",
                 "USER \t x\ty\r\n",
                 "R\xC3TR \"\x7F\"\r\n",
                 "150 " + std::string(150, 'z') + "\r\n"};
        for (std::size_t k = 0; k < 30; ++k) {
            MessageRecord r = Record(bytes[k % bytes.size()], k % 3 == 1);
            r.meta.frame = k * 999983;
            r.meta.fileIndex = static_cast<std::uint32_t>(k % 3);  // the third names no file
            r.meta.seconds = k == 5 ? 253402300800 : 1700000000 + static_cast<std::int64_t>(k / 4);
            r.meta.microseconds = k == 6 ? 1000000 : static_cast<std::int32_t>(k * 37);
            if (k % 4 == 0) r.src = r.dst;
            if (k % 5 == 0) {
                r.dst.address.v6 = true;
                r.dst.address.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            }
            r.end = static_cast<MessageEnd>(k % 4);
            r.attributes.push_back(
                {kAttrFtpEvent,
                 Value(101, std::int64_t{static_cast<std::int64_t>(k % 7 == 6 ? 999 : k % 26)})});
            r.attributes.push_back({kAttrFtpFileName, Value(102, std::string("a\"b\\c\n\xFF"))});
            r.attributes.push_back(
                {kAttrNewTaskSessionId, Value(103, std::uint64_t{0xFEDCBA9876543210ULL})});
            r.attributes.push_back({kAttrPasvTaskSessionId, Value(104, std::int64_t{-5})});
            r.attributes.push_back(
                {kAttrFtpContentLength, Value(105, std::numeric_limits<std::uint64_t>::max())});
            r.attributes.push_back({kAttrServerAddr, Value(106, std::int64_t{0xC0A80001})});
            r.attributes.push_back({kAttrMobileAddr, Value(107, std::uint64_t{0xFFFFFFFFFFULL})});
            r.attributes.push_back({kAttrServerPort, Value(108, 21.75)});
            r.attributes.push_back({kAttrInternetProtIndication, Value(109, std::int64_t{7})});
            r.attributes.push_back(
                {"#77", Value(77, std::int64_t{std::numeric_limits<std::int64_t>::min()})});
            r.attributes.push_back({"odd \"name\"", Value(kOvaUnresolvedId, 1.5)});
            r.attributes.push_back(
                {k % 2 ? "id 900, once" : "id 900, then", Value(900, std::nan(""))});
            r.attributes.push_back({"large id", Value(5000, 1e300)});
            r.attributes.push_back({"inf", Value(901, -std::numeric_limits<double>::infinity())});
            if (k % 3 == 0) {
                r.attributes.push_back({kAttrFtpFileName, Value(102, std::string("last"))});
            }
            // The same name read from another place: one member still, and
            // the same key; then the id's own name again.
            if (k % 3 != 2) {
                r.attributes.push_back({fileNameElsewhere, Value(102, std::string("moved"))});
            }
            if (k % 5 == 1) r.attributes.push_back({kAttrFtpFileName, Value(102, 2.5)});
            if (k % 6 == 2) r.attributes.clear();
            if (k % 6 == 3) r.attributes.front().value.value = std::string("event as text");
            if (k % 6 == 4) r.attributes.front().value.value = -0.0;
            r.decodeStatus = k % 5 == 2 ? kOvaFail : kOvaOk;
            r.displayed = k % 4 == 3;
            r.displayStatus = k % 8 == 7 ? kOvaNotImplemented : kOvaOk;
            if (r.displayed) r.displayPieces = {"FTP: ", std::string("x\ty\x80", 4), longText};
            if (k == 11) r.displayPieces = {"ends in a line end\n"};
            records.push_back(std::move(r));
        }
    }
    OutputOptions options;
    std::string fileNameElsewhere = kAttrFtpFileName;
    std::string longText;
    std::vector<std::string> bytes;
    std::vector<MessageRecord> records;
};

template <typename Writer>
std::string RenderAll(const EdgeRecords& edges) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&data, &size);
    {
        OutputStream stream(memory, "memory");
        Writer writer(stream, edges.options);
        for (const MessageRecord& r : edges.records) writer.OnMessage(r);
        stream.Flush();
    }
    std::fclose(memory);
    std::string out(data, size);
    std::free(data);
    return out;
}

TEST(MessageWriters, TheJsonLineIsTheOneJsonObjectWrites) {
    const EdgeRecords edges;
    const std::string got = RenderAll<JsonlWriter>(edges);
    std::string want;
    for (const MessageRecord& r : edges.records) want += ReferenceJsonLine(r, edges.options);
    EXPECT_EQ(got, want);
    std::size_t lines = 0;
    for (std::size_t at = 0, next; (next = got.find('\n', at)) != std::string::npos;
         at = next + 1) {
        EXPECT_TRUE(nlohmann::json::accept(got.substr(at, next - at)));
        ++lines;
    }
    EXPECT_EQ(lines, edges.records.size());
}

// A message's text line piece by piece through the Append* forms (passwords
// shown): the text writer puts it together through a pointer.
std::string ReferenceTextLine(const MessageRecord& m, const OutputOptions& options) {
    std::string line;
    if (options.files.size() > 1 && m.meta.fileIndex < options.files.size()) {
        line += options.files[m.meta.fileIndex] + ":";
    }
    AppendDecimal(line, m.meta.frame);
    line += ' ';
    AppendTime(line, m.meta);
    line += ' ';
    AppendEndpoint(line, m.src);
    line += " > ";
    AppendEndpoint(line, m.dst);
    line += ' ';
    const AttributeValue* event = nullptr;
    for (const NamedValue& named : m.attributes) {
        if (named.name == kAttrFtpEvent) event = &named.value;
    }
    const std::optional<std::int64_t> code = event ? IntegerOf(*event) : std::nullopt;
    if (event == nullptr) {
        line += '-';
    } else if (!code) {
        line += '?';
    } else if (const std::optional<std::string_view> word = EventWord(*code)) {
        line += *word;
    } else {
        line += "event#" + std::to_string(*code);
    }
    for (const NamedValue& named : m.attributes) {
        const AttributeLabel label = LabelOf(named.name);
        if (label.kind == AttributeKind::Event) continue;
        line += ' ';
        line += label.label;
        line += '=';
        const AttributeValue& value = named.value;
        if (const auto* text = std::get_if<std::string>(&value.value)) {
            AppendTextQuoted(line, *text);
        } else if (const auto* real = std::get_if<double>(&value.value)) {
            AppendTextReal(line, *real);
        } else if (const auto* u = std::get_if<std::uint64_t>(&value.value);
                   u && label.kind == AttributeKind::Number) {
            AppendDecimal(line, *u);
        } else {
            const std::int64_t number = *IntegerOf(value);
            const auto v4 = static_cast<std::uint32_t>(number);
            IpAddress address;
            address.bytes = {static_cast<std::uint8_t>(v4 >> 24),
                             static_cast<std::uint8_t>(v4 >> 16),
                             static_cast<std::uint8_t>(v4 >> 8), static_cast<std::uint8_t>(v4)};
            if (label.kind == AttributeKind::Address) {
                AppendAddress(line, address);
            } else if (label.kind == AttributeKind::SessionId) {
                AppendHexId(line, static_cast<std::uint64_t>(number));
            } else if (label.kind == AttributeKind::Protocol && ProtocolName(number)) {
                line += std::string(*ProtocolName(number)) + "(" + std::to_string(number) + ")";
            } else {
                AppendDecimal(line, number);
            }
        }
    }
    if (m.decodeStatus != kOvaOk) {
        line += " decode-failed=";
        AppendHex32(line, static_cast<std::uint32_t>(m.decodeStatus));
    }
    if (m.displayed && m.displayStatus != kOvaOk) {
        line += " display-failed=";
        AppendHex32(line, static_cast<std::uint32_t>(m.displayStatus));
    }
    const char* ends[] = {nullptr, "cut", "gap", "unterminated"};
    if (const char* end = ends[static_cast<int>(m.end)]) line += std::string(" [") + end + "]";
    const ControlLine reading = ReadControlLine(m.bytes, m.fromServer);
    const auto shortened = [&](std::string_view text) {
        if (text.size() <= kShownTextBytes) return QuoteText(text);
        return QuoteText(text.substr(0, kShownTextBytes)) + "...(" + std::to_string(text.size()) +
               " bytes)";
    };
    line += " | ";
    if (reading.isReply) {
        line += std::to_string(reading.code) + " " + shortened(reading.text);
    } else {
        bool plain = !reading.verb.empty();
        for (const char c : reading.verb) plain &= c > 0x20 && c < 0x7F && c != '"' && c != '\\';
        line += plain ? std::string(reading.verb) : QuoteText(reading.verb);
        if (!reading.argument.empty()) line += " " + shortened(reading.argument);
    }
    if (reading.lines > 1) line += " (" + std::to_string(reading.lines) + " lines)";
    line += '\n';
    if (m.displayed) {
        std::string text;
        for (const std::string& piece : m.displayPieces) text += piece;
        if (!text.empty() && text.back() != '\n') text += '\n';
        line += text;
    }
    return line;
}

TEST(MessageWriters, TheTextLineIsTheOneTheValueFormsMake) {
    const EdgeRecords edges;
    std::string want;
    for (const MessageRecord& r : edges.records) want += ReferenceTextLine(r, edges.options);
    EXPECT_EQ(RenderAll<TextWriter>(edges), want);
}

}  // namespace
}  // namespace ovahost

// The configuration document, the command line and the small formatters.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "config/DecoderConfig.h"
#include "output/Formatting.h"
#include "output/ValueWriter.h"

namespace ovahost {
namespace {

const char* const kModuleDocument =
    "<?xml version=\"1.0\"?>\n"
    "<Ovela:ProtocolDecoder Name=\"FTP\" Family=\"RFC\" Version=\"1.0\" Vendor=\"Ovela Ltd.\">\n"
    "<Ovela:Binding Value=\"20\" Host=\"TCP\" Type=\"TCP/UDP Port\" Name=\"FTP-Data\"/>\n"
    "<Ovela:Binding Value=\"21\" Host=\"TCP\" Type=\"TCP/UDP Port\" Name=\"FTP-Control\"/>\n"
    "</Ovela:ProtocolDecoder>\n";

TEST(DecoderConfig, ReadsTheDecoderAndItsTcpPorts) {
    std::string error;
    const auto config = ParseDecoderConfig(kModuleDocument, error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->name, "FTP");
    EXPECT_EQ(config->family, "RFC");
    EXPECT_EQ(config->version, "1.0");
    EXPECT_EQ(config->vendor, "Ovela Ltd.");
    ASSERT_EQ(config->bindings.size(), 2u);
    EXPECT_EQ(config->bindings[1].name, "FTP-Control");
    EXPECT_EQ(config->tcpPorts, (std::set<std::uint16_t>{20, 21}));
}

struct ConfigRow {
    std::string name;
    std::string xml;
    bool ok;
    std::set<std::uint16_t> ports;
    std::string errorPart;
};
void PrintTo(const ConfigRow& row, std::ostream* os) { *os << row.name; }

class DecoderConfigRows : public ::testing::TestWithParam<ConfigRow> {};

TEST_P(DecoderConfigRows, TakesOnlyTcpBindings) {
    const ConfigRow& row = GetParam();
    std::string error;
    const auto config = ParseDecoderConfig(row.xml, error);
    ASSERT_EQ(config.has_value(), row.ok) << error;
    if (row.ok) {
        EXPECT_EQ(config->tcpPorts, row.ports);
    } else {
        EXPECT_NE(error.find(row.errorPart), std::string::npos) << error;
    }
}

std::string Doc(const std::string& bindings) {
    return "<?xml version=\"1.0\"?>\n<Ovela:ProtocolDecoder Name=\"X\">\n" + bindings +
           "</Ovela:ProtocolDecoder>\n";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecoderConfigRows,
    ::testing::Values(
        ConfigRow{"UdpIsIgnored",
                  Doc("<Ovela:Binding Value=\"53\" Host=\"UDP\" Type=\"TCP/UDP Port\"/>\n"
                      "<Ovela:Binding Value=\"2121\" Host=\"TCP\" Type=\"TCP/UDP Port\"/>\n"),
                  true,
                  {2121},
                  ""},
        ConfigRow{"NoBindings", Doc(""), true, {}, ""},
        ConfigRow{"HighestPort",
                  Doc("<Ovela:Binding Value=\"65535\" Host=\"TCP\"/>\n"),
                  true,
                  {65535},
                  ""},
        ConfigRow{"PortTooBig",
                  Doc("<Ovela:Binding Value=\"65536\" Host=\"TCP\"/>\n"),
                  false,
                  {},
                  "65536"},
        ConfigRow{"PortNotANumber",
                  Doc("<Ovela:Binding Value=\"2l\" Host=\"TCP\"/>\n"),
                  false,
                  {},
                  "not a TCP port"},
        ConfigRow{"PortEmpty", Doc("<Ovela:Binding Host=\"TCP\"/>\n"), false, {}, "not a TCP port"},
        ConfigRow{
            "NotXml", "<Ovela:ProtocolDecoder Name=\"X\">\n<Ovela:Binding", false, {}, "offset"},
        ConfigRow{"OtherRoot",
                  "<?xml version=\"1.0\"?>\n<Decoder/>\n",
                  false,
                  {},
                  "no <Ovela:ProtocolDecoder>"},
        ConfigRow{"Empty", "", false, {}, "offset"}),
    [](const auto& info) { return info.param.name; });

// A module's export, as the first call of the size protocol sees it.
std::string gDocument;
OvaStatus FakeGetXMLConfig(char* buffer, std::int32_t size, std::int32_t* length) {
    const auto n = static_cast<std::int32_t>(gDocument.size());
    if (buffer == nullptr || size == 0) {
        if (length) *length = n + 1;
        return kOvaOk;
    }
    const std::int32_t copy = std::min(n, size - 1);
    std::copy_n(gDocument.data(), copy, buffer);
    buffer[copy] = '\0';
    if (length) *length = n;
    return kOvaOk;
}

TEST(DecoderConfig, FetchesTheDocumentWithTheSizeItAskedFor) {
    gDocument = kModuleDocument;
    std::string error;
    const auto document = FetchConfigDocument(&FakeGetXMLConfig, error);
    ASSERT_TRUE(document) << error;
    EXPECT_EQ(*document, kModuleDocument);
}

struct OptionsRow {
    std::string name;
    std::vector<std::string> args;
    bool ok;
    std::string errorPart;
};
void PrintTo(const OptionsRow& row, std::ostream* os) { *os << row.name; }

class OptionsRows : public ::testing::TestWithParam<OptionsRow> {};

TEST_P(OptionsRows, AcceptOrNameTheOption) {
    const OptionsRow& row = GetParam();
    const ParsedOptions parsed = ParseOptions(row.args);
    ASSERT_EQ(parsed.options.has_value(), row.ok) << parsed.error;
    if (!row.ok) {
        EXPECT_NE(parsed.error.find(row.errorPart), std::string::npos) << parsed.error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OptionsRows,
    ::testing::Values(
        OptionsRow{"Positional", {"a.pcap", "b.pcapng"}, true, ""},
        OptionsRow{"DashR", {"-r", "a.pcap"}, true, ""},
        OptionsRow{"DashRGlued", {"-ra.pcap"}, true, ""},
        OptionsRow{"LongWithEquals", {"--format=jsonl", "a.pcap"}, true, ""},
        OptionsRow{"HelpWithoutCapture", {"--help"}, true, ""},
        OptionsRow{"NoCapture", {"--display"}, false, "no capture"},
        OptionsRow{"Unknown", {"--colour", "a.pcap"}, false, "--colour"},
        OptionsRow{"MissingValue", {"a.pcap", "-r"}, false, "-r needs a value"},
        OptionsRow{"BadFormat", {"--format", "xml", "a.pcap"}, false, "'xml'"},
        OptionsRow{"BadThreshold", {"--log-threshold", "lots", "a.pcap"}, false, "--log-threshold"},
        OptionsRow{"ThresholdOverflow",
                   {"--log-threshold", "99999999999", "a.pcap"},
                   false,
                   "--log-threshold"},
        OptionsRow{
            "LogFileWithoutThreshold", {"--log-file", "x.log", "a.pcap"}, false, "--log-file"},
        OptionsRow{"FlagWithValue", {"--display=yes", "a.pcap"}, false, "--display"},
        OptionsRow{"DoubleDash", {"--", "-odd-name.pcap"}, true, ""},
        OptionsRow{"StandardInput", {"-r", "-"}, true, ""},
        OptionsRow{"StandardInputTwice", {"-", "-r", "-"}, false, "standard input"},
        OptionsRow{"CombinedFlagsAndValue", {"-qr", "a.pcap"}, true, ""},
        OptionsRow{"CombinedValueGlued", {"-qFjsonl", "a.pcap"}, true, ""},
        OptionsRow{"CombinedUnknown", {"-qz", "a.pcap"}, false, "unknown option -z"},
        OptionsRow{"CombinedValueMissing", {"-qr"}, false, "-r needs a value"},
        OptionsRow{"Count", {"--count", "10", "a.pcap"}, true, ""},
        OptionsRow{"CountZero", {"--count", "0", "a.pcap"}, false, "--count"},
        OptionsRow{"CountNegative", {"--count=-1", "a.pcap"}, false, "--count"},
        OptionsRow{"Port", {"--port", "2121", "--port", "990", "a.pcap"}, true, ""},
        OptionsRow{"PortZero", {"--port", "0", "a.pcap"}, false, "--port"},
        OptionsRow{"PortTooBig", {"--port", "65536", "a.pcap"}, false, "--port"}),
    [](const auto& info) { return info.param.name; });

TEST(Options, CombinedShortOptionsAndRepeatedPorts) {
    const ParsedOptions parsed =
        ParseOptions({"-qFjsonl", "--port", "2121", "--port=990", "-r", "-", "--count", "3"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_TRUE(parsed.options->quiet);
    EXPECT_EQ(parsed.options->format, OutputFormat::Jsonl);
    EXPECT_EQ(parsed.options->ports, (std::vector<std::uint16_t>{2121, 990}));
    EXPECT_EQ(parsed.options->captures, (std::vector<std::string>{"-"}));
    EXPECT_EQ(parsed.options->count, 3u);
}

TEST(Options, KeepsCapturesInOrder) {
    const ParsedOptions parsed =
        ParseOptions({"one.pcap", "-r", "two.pcap", "--segments", "-q", "three.pcap"});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->captures,
              (std::vector<std::string>{"one.pcap", "two.pcap", "three.pcap"}));
    EXPECT_TRUE(parsed.options->segments);
    EXPECT_TRUE(parsed.options->quiet);
}

TEST(Formatting, EndpointsTimesAndEvents) {
    Endpoint v4;
    v4.address.bytes = {192, 168, 0, 1};
    v4.port = 21;
    EXPECT_EQ(FormatEndpoint(v4), "192.168.0.1:21");
    Endpoint v6;
    v6.address.v6 = true;
    v6.address.bytes[15] = 1;
    v6.port = 2121;
    EXPECT_EQ(FormatEndpoint(v6), "[::1]:2121");
    EXPECT_EQ(FormatTime(0, 5), "1970-01-01T00:00:00.000005Z");
    EXPECT_EQ(EventWord(1), "RETR");
    EXPECT_EQ(EventWord(4), "227");
    EXPECT_EQ(EventWord(28), "550");
    EXPECT_FALSE(EventWord(0));
    EXPECT_FALSE(EventWord(29));
}

}  // namespace
}  // namespace ovahost

// The ovahost executable as a user meets it: its options, its output over
// synthetic captures, and one line naming the culprit for each kind of bad
// input, with its exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "PcapWriter.h"
#include "RunProcess.h"

namespace {

namespace fs = std::filesystem;
using ova::test::PcapWriter;
using ova::test::ProcessResult;

const std::string kOvahost = std::string(OVA_BINARY_DIR) + "/bin/ovahost";
const std::string kFakes = OVAHOST_FAKES_DIR;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class OvahostCli : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("ovahost-cli-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    std::string WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }

    // A short FTP login on port `port`: 3 packets with text, 1 without.
    static PcapWriter Login(std::uint16_t port = 21, const char* client = "10.0.0.1",
                            const char* server = "10.0.0.2") {
        PcapWriter pcap;
        pcap.Tcp({server, port}, {client, 40000}, 1, 1, ova::test::kAck | ova::test::kPsh,
                 "220 Ready\r\n");
        pcap.Tcp({client, 40000}, {server, port}, 1, 12, ova::test::kAck | ova::test::kPsh,
                 "USER anna\r\n");
        pcap.Tcp({server, port}, {client, 40000}, 12, 12, ova::test::kAck);
        pcap.Tcp({client, 40000}, {server, port}, 12, 12, ova::test::kAck | ova::test::kPsh,
                 "PASS opensesame\r\n");
        return pcap;
    }

    std::string SaveLogin(const std::string& name) const {
        Login().Save(Path(name));
        return Path(name);
    }

    static ProcessResult Run(const std::vector<std::string>& args) {
        return ova::test::RunProcess(kOvahost, args);
    }

    static void ExpectOneLineError(const ProcessResult& r, int status, const std::string& part) {
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("ovahost: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
};

TEST_F(OvahostCli, HelpAndVersion) {
    const ProcessResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: ovahost"), std::string::npos);
    EXPECT_NE(help.out.find("--show-passwords"), std::string::npos);
    const ProcessResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("ovahost ", 0), 0u);
}

TEST_F(OvahostCli, DecodesEveryPayloadOnABoundPortAndMasksThePassword) {
    const std::string capture = SaveLogin("login.pcap");
    const ProcessResult r = Run({"-r", capture, "--display"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("1 2023-11-14T22:13:20.000000Z 10.0.0.2:21 > 10.0.0.1:40000 220", 0),
              0u)
        << lines[0];
    EXPECT_EQ(r.out.find("opensesame"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PASS ********"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("4 packets"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 messages"), std::string::npos) << r.err;

    const ProcessResult shown = Run({capture, "--display", "--show-passwords"});
    EXPECT_NE(shown.out.find("PASS opensesame"), std::string::npos) << shown.out;
}

TEST_F(OvahostCli, JsonlNamesTheFileWhenThereAreSeveral) {
    // Files given together are one capture: the second holds another client's login.
    const std::string a = SaveLogin("a.pcap");
    const std::string b = Path("b.pcap");
    Login(21, "10.0.0.3").Save(b);
    const ProcessResult r = Run({"--format", "jsonl", "-q", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 6u);
    const nlohmann::json first = nlohmann::json::parse(lines[0]);
    const nlohmann::json last = nlohmann::json::parse(lines[5]);
    EXPECT_EQ(first["file"], a);
    EXPECT_EQ(last["file"], b);
    EXPECT_EQ(last["frame"], 4);
    EXPECT_EQ(first["event"], "220");
    EXPECT_EQ(last["event"], "PASS");
    EXPECT_EQ(first["src"], "10.0.0.2:21");
}

TEST_F(OvahostCli, FilterKeepsTheFrameNumbersOfTheFile) {
    const std::string capture = SaveLogin("login.pcap");
    const ProcessResult r = Run({"-q", "-f", "src host 10.0.0.1", capture});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("2 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("4 ", 0), 0u) << lines[1];
}

TEST_F(OvahostCli, ConfigFileRebindsTheDecoder) {
    Login(2121).Save(Path("high.pcap"));
    const std::string config =
        WriteFile("ftp.xml",
                  "<?xml version=\"1.0\"?>\n<Ovela:ProtocolDecoder Name=\"FTP\">\n"
                  "<Ovela:Binding Value=\"2121\" Host=\"TCP\" Type=\"TCP/UDP Port\"/>\n"
                  "</Ovela:ProtocolDecoder>\n");
    EXPECT_EQ(Lines(Run({"-q", Path("high.pcap")}).out).size(), 0u);
    const ProcessResult r = Run({"-q", "--config", config, Path("high.pcap")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 3u);
}

TEST_F(OvahostCli, Ipv6MessagesAreDecoded) {
    Login(21, "2001:db8::1", "2001:db8::2").Save(Path("v6.pcap"));
    const ProcessResult r = Run({"-q", "-F", "jsonl", Path("v6.pcap")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    const nlohmann::json user = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(user["src"], "[2001:db8::1]:40000");
    EXPECT_EQ(user["event"], "USER");
}

TEST_F(OvahostCli, LogThresholdSendsTheModulesLinesToTheLogFile) {
    const std::string capture = SaveLogin("login.pcap");
    const ProcessResult quiet = Run({"-q", capture});
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
    const ProcessResult r =
        Run({"-q", "--log-threshold", "0", "--log-file", Path("run.log"), capture});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = ova::test::ReadWholeFile(Path("run.log"));
    EXPECT_NE(log.find("ovela.fileformats.ovp_rfc_959_ftp"), std::string::npos) << log;
}

TEST_F(OvahostCli, MalformedPacketsAreSkippedAndCounted) {
    std::vector<std::uint8_t> bytes = Login().Bytes();
    // First record: 24-byte file header, 16-byte record header, 14-byte
    // Ethernet header; the IPv4 total length sits 2 bytes into the IP header.
    bytes[24 + 16 + 14 + 2] = 0x7F;
    const std::string capture = WriteFile("bad.pcap", std::string(bytes.begin(), bytes.end()));
    const ProcessResult r = Run({capture});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 2u);
    EXPECT_NE(r.err.find("1 malformed packet"), std::string::npos) << r.err;
}

TEST_F(OvahostCli, CutOffCaptureReportsTheCompletePacketsThenWarns) {
    const std::vector<std::uint8_t> bytes = Login().Bytes();
    const std::string capture = WriteFile("cut.pcap", std::string(bytes.begin(), bytes.end() - 5));
    const ProcessResult r = Run({capture});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;  // 220 and USER; PASS was cut
    EXPECT_NE(r.err.find("capture '" + capture + "' is cut off or damaged after frame 3"),
              std::string::npos)
        << r.err;
}

struct BadInputRow {
    std::string name;
    std::vector<std::string> args;  // "@" stands for the test's folder
    int status;
    std::string message;
};
void PrintTo(const BadInputRow& row, std::ostream* os) { *os << row.name; }

class OvahostBadInput : public OvahostCli, public ::testing::WithParamInterface<BadInputRow> {};

TEST_P(OvahostBadInput, OneLineNamingTheCulprit) {
    const std::string good = SaveLogin("good.pcap");
    WriteFile("text.pcap", "this is no capture file\n");
    WriteFile("module.so", "not a library either\n");
    WriteFile("broken.xml", "<Ovela:ProtocolDecoder");
    // A pcap header of link type 105 (802.11) and no packets.
    WriteFile("wifi.pcap", std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) +
                               std::string(8, '\0') + std::string("\x00\x00\x04\x00", 4) +
                               std::string("\x69\x00\x00\x00", 4));
    std::vector<std::string> args;
    for (std::string arg : GetParam().args) {
        for (std::size_t at; (at = arg.find('@')) != std::string::npos;) {
            arg.replace(at, 1, dir.string());
        }
        for (std::size_t at; (at = arg.find("FAKES")) != std::string::npos;) {
            arg.replace(at, 5, kFakes);
        }
        if (arg == "GOOD") arg = good;
        args.push_back(arg);
    }
    std::string message = GetParam().message;
    for (std::size_t at; (at = message.find('@')) != std::string::npos;) {
        message.replace(at, 1, dir.string());
    }
    for (std::string* text : {&message}) {
        for (std::size_t at; (at = text->find("FAKES")) != std::string::npos;) {
            text->replace(at, 5, kFakes);
        }
    }
    const ProcessResult r = Run(args);
    ExpectOneLineError(r, GetParam().status, message);
    if (GetParam().status != 2) {
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OvahostBadInput,
    ::testing::Values(
        BadInputRow{"NoCapture", {}, 2, "no capture given"},
        BadInputRow{"UnknownOption", {"--bogus", "GOOD"}, 2, "unknown option --bogus"},
        BadInputRow{"BadFormat", {"--format", "xml", "GOOD"}, 2, "option --format"},
        BadInputRow{"BadFilter", {"-f", "tcp port", "GOOD"}, 2, "filter 'tcp port'"},
        BadInputRow{"MissingCapture",
                    {"@/absent.pcap"},
                    1,
                    "capture '@/absent.pcap': No such file or directory"},
        BadInputRow{"DirectoryCapture", {"@"}, 1, "capture '@': is a directory"},
        BadInputRow{"NotACapture",
                    {"@/text.pcap"},
                    1,
                    "capture '@/text.pcap': not a pcap or pcapng capture"},
        BadInputRow{"UnsupportedLinkType",
                    {"@/wifi.pcap"},
                    1,
                    "capture '@/wifi.pcap': unsupported link type 105"},
        BadInputRow{"MissingModule",
                    {"-m", "@/absent.so", "GOOD"},
                    1,
                    "module '@/absent.so': No such file or directory"},
        BadInputRow{"ModuleNotALibrary",
                    {"-m", "@/module.so", "GOOD"},
                    1,
                    "module '@/module.so': is not a shared library"},
        BadInputRow{"ModuleLacksExport",
                    {"-m", "FAKES/ovahost_fake_module_no_decoder.so", "GOOD"},
                    1,
                    "lacks the export OvaProtocolModuleGetDecoder"},
        BadInputRow{"ModuleDocumentNotXml",
                    {"-m", "FAKES/ovahost_fake_module_bad_config.so", "GOOD"},
                    1,
                    "configuration document of 'FAKES/ovahost_fake_module_bad_config.so': "},
        BadInputRow{"ConfigFileNotXml",
                    {"--config", "@/broken.xml", "GOOD"},
                    1,
                    "configuration document '@/broken.xml': "},
        BadInputRow{"ConfigFileMissing",
                    {"--config", "@/absent.xml", "GOOD"},
                    1,
                    "configuration document '@/absent.xml': cannot read"},
        BadInputRow{"InterfaceAndCaptures",
                    {"-i", "lo", "GOOD"},
                    2,
                    "option -i reads an interface, not capture files"},
        BadInputRow{"SaveWithoutInterface",
                    {"-w", "@/saved.pcap", "GOOD"},
                    2,
                    "option -w needs -i INTERFACE"},
        BadInputRow{"BufferSizeZero",
                    {"-i", "lo", "--buffer-size", "0"},
                    2,
                    "option --buffer-size: '0' is not a size in KiB"},
        BadInputRow{"LogFileUnwritable",
                    {"--log-threshold", "0", "--log-file", "@/no/such/dir/x.log", "GOOD"},
                    1,
                    "--log-file '@/no/such/dir/x.log'"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

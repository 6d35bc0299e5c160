// ovahost --commands and --sessions over synthetic captures, one behaviour
// each: paths through CWD and CDUP, a multi-line reply and a 1xx in one
// record, extended data channels, FTP over TLS, a refused AUTH, a bounce PORT
// and repeated failed logins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "sessions/SessionRecords.h"

namespace ovahost::test {
namespace {

using ova::test::PcapWriter;

const ova::test::PcapEndpoint kClient{"10.0.0.1", 40000};
const ova::test::PcapEndpoint kServer{"10.0.0.2", 21};

std::string Save(const PcapWriter& pcap) {
    const std::string path = ScratchPath(".pcap");
    pcap.Save(path);
    return path;
}

// The command records of `verb`, in order.
std::vector<nlohmann::json> Commands(const std::vector<nlohmann::json>& records,
                                     const std::string& verb) {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& r : records) {
        if (r["command"] == verb) out.push_back(r);
    }
    return out;
}

TEST(SessionCapture, CwdAndCdupGiveTheFullPathOfEachFileCommand) {
    PcapWriter pcap;
    Conversation c(pcap, kClient, kServer);
    c.B("220 ready\r\n");
    c.A("RETR early.txt\r\n");  // before any PWD: the directory is not known
    c.B("550 No such file\r\n");
    c.A("PWD\r\n");
    c.B("257 \"/home/bob\" is the current directory\r\n");
    c.A("CWD pub/docs\r\n");
    c.B("250 OK\r\n");
    c.A("CDUP\r\n");
    c.B("250 OK\r\n");
    c.A("CWD ../etc/./\r\n");
    c.B("250 OK\r\n");
    c.A("PASV\r\n");
    c.B("227 Entering Passive Mode (10,0,0,2,19,137)\r\n");
    c.A("RETR a.txt\r\n");
    Conversation data(pcap, {"10.0.0.1", 40001}, {"10.0.0.2", 5001});
    c.B("150 Opening data connection for a.txt (5 bytes)\r\n");
    data.B("hello");
    data.Close();
    c.B("226 Done\r\n");
    c.A("RETR /abs//x/../y.txt\r\n");
    c.B("550 No such file\r\n");
    c.Close();
    const std::vector<nlohmann::json> records = RecordsOf(Save(pcap), "--commands");

    const std::vector<nlohmann::json> retr = Commands(records, "RETR");
    ASSERT_EQ(retr.size(), 3u);
    EXPECT_TRUE(retr[0]["path"].is_null());
    EXPECT_TRUE(retr[0]["cwd"].is_null());
    EXPECT_EQ(retr[1]["cwd"], "/home/bob/etc");
    EXPECT_EQ(retr[1]["path"], "/home/bob/etc/a.txt");
    EXPECT_EQ(retr[2]["path"], "/abs/y.txt");
    const std::vector<nlohmann::json> cwd = Commands(records, "CWD");
    ASSERT_EQ(cwd.size(), 2u);
    EXPECT_EQ(cwd[0]["path"], "/home/bob/pub/docs");
    EXPECT_EQ(cwd[1]["cwd"], "/home/bob/pub");  // after CDUP
    // The RETR's transfer, its type from its first bytes, its channel from the 227.
    ASSERT_TRUE(retr[1]["transfer"].is_object());
    EXPECT_EQ(retr[1]["transfer"]["seen"], 5);
    EXPECT_EQ(retr[1]["transfer"]["announced"], 5);
    EXPECT_EQ(retr[1]["mime_type"], "text/plain");
    EXPECT_EQ(retr[1]["file_size"], 5);
    EXPECT_EQ(retr[1]["data_channel"]["resp"], "10.0.0.2:5001");
    EXPECT_EQ(retr[1]["data_channel"]["passive"], true);

    // Zeek's ftp.log writes the argument of a file command as a URL.
    const ova::test::ProcessResult zeek =
        RunOvahost({"-q", "--commands", "-F", "zeek", Save(pcap)});
    EXPECT_NE(
        zeek.out.find("\tRETR\tftp://10.0.0.2/home/bob/etc/a.txt\ttext/plain\t5\t226\tDone\t"),
        std::string::npos)
        << zeek.out;
}

TEST(SessionCapture, AMultiLineReplyAndA1xxBeforeTheFinalReplyStayInOneRecord) {
    PcapWriter pcap;
    Conversation c(pcap, kClient, kServer);
    c.B("220-Welcome\r\n220-to the server\r\n220 ready\r\n");
    c.A("USER bob\r\n");
    c.B("331 Password\r\n");
    c.A("PASS secret\r\n");
    c.B("230-Line one\r\n230-Line two\r\n230 Logged in.\r\n");
    c.A("NLST\r\n");
    c.B("125 Data connection already open\r\n");
    c.B("226 Transfer complete\r\n");
    c.Close();
    const std::vector<nlohmann::json> records = RecordsOf(Save(pcap), "--commands");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["command"], "<init>");
    EXPECT_EQ(records[0]["replies"][0]["line_count"], 3);
    EXPECT_EQ(records[0]["replies"][0]["text"], "ready");
    const nlohmann::json& pass = records[2];
    EXPECT_EQ(pass["arg"], "********");
    ASSERT_EQ(pass["replies"].size(), 1u);
    EXPECT_EQ(pass["replies"][0]["lines"],
              nlohmann::json({"230-Line one", "230-Line two", "230 Logged in."}));
    EXPECT_EQ(pass["replies"][0]["text"], "Logged in.");
    const nlohmann::json& nlst = records[3];
    ASSERT_EQ(nlst["replies"].size(), 2u);
    EXPECT_EQ(nlst["replies"][0]["code"], 125);
    EXPECT_EQ(nlst["replies"][1]["code"], 226);
    EXPECT_EQ(nlst["reply_code"], 226);
}

TEST(SessionCapture, EpsvAndEprtNameTheirChannels) {
    PcapWriter pcap;
    Conversation c(pcap, {"2001:db8::1", 40000}, {"2001:db8::2", 21});
    c.B("220 ready\r\n");
    c.A("EPSV\r\n");
    c.B("229 Entering Extended Passive Mode (|||6446|)\r\n");
    c.A("EPRT |2|2001:db8::1|5282|\r\n");
    c.B("200 EPRT command successful\r\n");
    c.A("EPRT |1|10.0.0.1|5282|\r\n");  // an IPv4 address the client does not have here
    c.B("200 EPRT command successful\r\n");
    c.Close();
    const std::vector<nlohmann::json> records = RecordsOf(Save(pcap), "--commands");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1]["data_channel"],
              nlohmann::json(
                  {{"passive", true}, {"orig_h", "2001:db8::1"}, {"resp", "[2001:db8::2]:6446"}}));
    EXPECT_EQ(records[2]["data_channel"],
              nlohmann::json(
                  {{"passive", false}, {"orig_h", "2001:db8::2"}, {"resp", "[2001:db8::1]:5282"}}));
    EXPECT_EQ(records[2]["anomalies"], nlohmann::json::array());
    EXPECT_EQ(records[3]["anomalies"], nlohmann::json({"bounce-port"}));

    const ova::test::ProcessResult zeek =
        RunOvahost({"-q", "--commands", "-F", "zeek", Save(pcap)});
    EXPECT_NE(zeek.out.find("\tEPSV\t-\t-\t-\t229\tEntering Extended Passive Mode (|||6446|)\tT\t"
                            "2001:db8::1\t2001:db8::2\t6446\t-\n"),
              std::string::npos)
        << zeek.out;
}

// A TLS ClientHello's first bytes and a ServerHello that happens to hold a line end.
const std::string kClientHello("\x16\x03\x01\x00\x2f\x01\x00\x00\x2b\x03\x03", 11);
const std::string kServerHello("\x16\x03\x03\x00\x0a\x02\x00\x0a\r\n\x00\x01", 12);
const std::string kApplicationData("\x17\x03\x03\x00\x04USER\n", 10);

TEST(SessionCapture, AfterAuthTlsAnswered234NoMessageReachesTheDecoder) {
    PcapWriter pcap;
    Conversation c(pcap, kClient, kServer);
    c.B("220 ready\r\n");
    c.A("AUTH TLS\r\n");
    c.B("234 Proceed with negotiation.\r\n");
    c.A(kClientHello);
    c.B(kServerHello);
    c.A(kApplicationData);
    c.Close();
    const std::string capture = Save(pcap);

    const std::vector<nlohmann::json> messages = RecordsOf(capture, "");
    ASSERT_EQ(messages.size(), 3u);          // 220, AUTH, 234
    EXPECT_EQ(messages.back()["frame"], 6);  // the 234

    const std::vector<nlohmann::json> commands = RecordsOf(capture, "--commands");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1]["command"], "AUTH");
    EXPECT_EQ(commands[1]["tls_follows"], true);

    const std::vector<nlohmann::json> sessions = RecordsOf(capture, "--sessions");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["tls"], true);
    EXPECT_EQ(sessions[0]["encrypted_bytes"],
              kClientHello.size() + kServerHello.size() + kApplicationData.size());
    EXPECT_EQ(sessions[0]["commands"], 1);
}

TEST(SessionCapture, AnAuthRefusedWith500ChangesNothing) {
    PcapWriter pcap;
    Conversation c(pcap, kClient, kServer);
    c.B("220 ready\r\n");
    c.A("AUTH TLS\r\n");
    c.B("500 AUTH not understood\r\n");
    c.A("USER bob\r\n");
    c.B("331 Password\r\n");
    c.Close();
    const std::string capture = Save(pcap);
    EXPECT_EQ(RecordsOf(capture, "").size(), 5u);
    const std::vector<nlohmann::json> commands = RecordsOf(capture, "--commands");
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[1]["tls_follows"], false);
    EXPECT_EQ(commands[2]["command"], "USER");
    EXPECT_EQ(commands[2]["reply_code"], 331);
    EXPECT_EQ(RecordsOf(capture, "--sessions")[0]["tls"], false);
}

TEST(SessionCapture, APortNamingAnotherHostIsABounce) {
    PcapWriter pcap;
    Conversation c(pcap, kClient, kServer);
    c.B("220 ready\r\n");
    c.A("PORT 10,0,0,1,156,64\r\n");  // the client itself, an unprivileged port
    c.B("200 PORT command successful\r\n");
    c.A("PORT 192,168,7,9,0,25\r\n");  // a mail server behind the FTP server
    c.B("200 PORT command successful\r\n");
    c.Close();
    const std::string capture = Save(pcap);
    const std::vector<nlohmann::json> ports = Commands(RecordsOf(capture, "--commands"), "PORT");
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0]["anomalies"], nlohmann::json::array());
    EXPECT_EQ(ports[1]["anomalies"], nlohmann::json({"bounce-port", "privileged-data-port"}));
    EXPECT_EQ(ports[1]["data_channel"]["resp"], "192.168.7.9:25");
    EXPECT_EQ(RecordsOf(capture, "--sessions")[0]["anomalies"],
              nlohmann::json({{"bounce-port", 1}, {"privileged-data-port", 1}}));
}

TEST(SessionCapture, TenFailedLoginsAreRepeatedFromTheThreshold) {
    PcapWriter pcap;
    Conversation c(pcap, kClient, kServer);
    c.B("220 ready\r\n");
    for (int i = 0; i < 10; ++i) {
        c.A("USER admin\r\n");
        c.B("331 Password required\r\n");
        c.A("PASS guess" + std::to_string(i) + "\r\n");
        c.B("530 Login incorrect.\r\n");
    }
    c.Close();
    const std::string capture = Save(pcap);
    const std::vector<nlohmann::json> pass = Commands(RecordsOf(capture, "--commands"), "PASS");
    ASSERT_EQ(pass.size(), 10u);
    for (std::size_t i = 0; i < pass.size(); ++i) {
        const bool repeated = i + 1 >= kFailedLoginThreshold;
        EXPECT_EQ(pass[i]["anomalies"].size(), repeated ? 1u : 0u) << "PASS #" << i + 1;
    }
    const nlohmann::json session = RecordsOf(capture, "--sessions").at(0);
    EXPECT_EQ(session["logins"]["failed"], 10);
    EXPECT_EQ(session["logins"]["succeeded"], 0);
    EXPECT_EQ(session["users"], nlohmann::json({"admin"}));
    EXPECT_EQ(session["anomalies"]["repeated-failed-logins"], 10 - kFailedLoginThreshold + 1);
}

TEST(SessionCapture, BytesLostToAHoleAreCountedInTheSession) {
    using namespace ova::test;
    PcapWriter pcap;
    pcap.Tcp(kClient, kServer, 100, 0, kSyn);
    pcap.Tcp(kServer, kClient, 900, 101, kSyn | kAck);
    pcap.Tcp(kClient, kServer, 101, 901, kAck);
    pcap.Tcp(kServer, kClient, 901, 101, kAck | kPsh, "220 ready\r\n");
    pcap.Tcp(kClient, kServer, 101, 912, kAck | kPsh, "USER bob\r\n");
    pcap.Tcp(kServer, kClient, 912, 111, kAck | kPsh, "331 Password\r\n");
    // "PASS secret\r\n" (13 bytes) is not in the capture; the server's ACK covers
    // it. (The QUIT after the hole is taken as the tail of a cut line.)
    pcap.Tcp(kServer, kClient, 926, 124, kAck | kPsh, "530 Login incorrect\r\n");
    pcap.Tcp(kClient, kServer, 124, 947, kAck | kPsh, "QUIT\r\n");
    pcap.Tcp(kServer, kClient, 947, 130, kAck | kPsh, "221 Bye\r\n");
    pcap.Tcp(kClient, kServer, 130, 956, kFin | kAck);
    pcap.Tcp(kServer, kClient, 956, 131, kFin | kAck);
    const nlohmann::json session = RecordsOf(Save(pcap), "--sessions").at(0);
    EXPECT_EQ(session["missing_bytes"], 13);
    EXPECT_GE(session["anomalies"].value("bytes-lost", 0), 1);
}

}  // namespace
}  // namespace ovahost::test

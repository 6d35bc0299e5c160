// Transfers in synthetic captures: each data connection tied to its control
// dialogue, by the decoder's endpoints where it has them, by the next new
// connection otherwise. A stand-in decoder writes what the module writes for
// PORT and 227, with the platform's session identifiers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "OvdIP_Common.h"
#include "StreamTestSupport.h"
#include "output/ValueWriter.h"
#include "transfers/TransferFormat.h"
#include "transfers/TransferTracker.h"

namespace ovahost::test {
namespace {

using ova::test::PcapEndpoint;
using ova::test::PcapWriter;

const PcapEndpoint kClient{"10.0.0.1", 40000};
const PcapEndpoint kServer{"10.0.0.2", 21};

// PORT h1,h2,h3,h4,p1,p2 and 227 (h1,...,p2): the six numbers.
bool SixNumbers(std::string_view text, std::uint32_t& address, std::uint16_t& port) {
    unsigned n[6];
    std::size_t at = text.find_first_of("0123456789", text[0] == '2' ? 3 : 0);
    for (int i = 0; i < 6; ++i) {
        if (at == std::string_view::npos) return false;
        n[i] = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            n[i] = n[i] * 10 + (text[at++] - '0');
        if (i < 5 && (at >= text.size() || text[at] != ',')) return false;
        ++at;
    }
    address = (n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3];
    port = static_cast<std::uint16_t>(n[4] * 256 + n[5]);
    return true;
}

class Harness : public IMessageConsumer, public ITransferRecordSink {
public:
    Harness() : tracker(*this, &OvdIP_GenerateSessionID), engine({21}, *this, &tracker) {}

    void OnMessage(const MessageRecord& m) override {
        ControlFacts facts;
        facts.ReadText(m.bytes, m.fromServer);
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        if (facts.command == "PORT" && SixNumbers(m.bytes, address, port)) {
            Add(facts, "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_ADDR", address);
            Add(facts, "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_PORT", port);
            Add(facts, "ATTR_ID_GPRS_FTP_NEW_TASK_SESSION_ID",
                OvdIP_GenerateSessionID(address, port, m.dst.address.V4(), 20));
        } else if (facts.replyCode == 227 && SixNumbers(m.bytes, address, port)) {
            Add(facts, "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_ADDR", address);
            Add(facts, "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_PORT", port);
        }
        tracker.OnControlMessage(m, facts);
    }
    void OnConnectionClosed(const ConnectionInfo& info) override {
        tracker.OnControlClosed(info.client, info.server);
    }
    void OnTransfer(const TransferRecord& r) override { records.push_back(r); }

    void Run(const PcapWriter& pcap) {
        const std::string path = ScratchPath(".pcap");
        pcap.Save(path);
        ForEachSegment(path, [&](const TcpSegment& s) { engine.OnSegment(s); });
        engine.Finish();
        tracker.Finish();
    }

    TransferTracker tracker;
    StreamEngine engine;
    std::vector<TransferRecord> records;

private:
    static void Add(ControlFacts& f, const char* name, std::int64_t number) {
        f.attributes.emplace_back(name, DecoderValue{false, number, {}});
    }
};

struct Want {
    TransferMode mode;
    TransferMatch match;
    std::string command;
    std::string fileName;
    std::optional<std::uint64_t> announced;
    std::uint64_t seen;
    bool completed;
    std::optional<bool> agree;
    std::string data;  // "client > server" of the data connection, "-" for none
};

struct TransferCase {
    std::string name;
    std::function<void(PcapWriter&)> write;
    Want want;
};
// Test names in listings, instead of the bytes of the row.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

// The control dialogue opens; `body` runs while it is open; it then closes.
void Session(PcapWriter& p, const std::function<void(Conversation&)>& body) {
    Conversation control(p, kClient, kServer);
    control.B("220 ready\r\n");
    body(control);
    control.A("QUIT\r\n");
    control.B("221 bye\r\n");
    control.Close();
}

std::vector<TransferCase> Cases() {
    return {
        {"ActiveFromPort20CheckedBySessionId",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("PORT 10,0,0,1,156,65\r\n");  // 40001
                 c.B("200 PORT ok\r\n");
                 c.A("RETR my file.txt\r\n");
                 Conversation data(p, {"10.0.0.2", 20}, {"10.0.0.1", 40001});
                 c.B("150 Opening BINARY mode data connection for my file.txt (5 bytes).\r\n");
                 data.A("hel");
                 data.A("lo");
                 data.RepeatA("lo");
                 data.Close();
                 c.B("226 Transfer complete.\r\n");
             });
         },
         {TransferMode::kActive, TransferMatch::kPortSessionId, "RETR", "my file.txt", 5, 5, true,
          true, "10.0.0.1:40001 > 10.0.0.2:20"}},
        {"ActiveFromAnotherPortMatchedByEndpoint",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("PORT 10,0,0,1,156,66\r\n");
                 c.B("200 PORT ok\r\n");
                 c.A("LIST\r\n");
                 Conversation data(p, {"10.0.0.2", 33333}, {"10.0.0.1", 40002});
                 c.B("150 Here comes the listing.\r\n");
                 data.A("a\r\nb\r\n");
                 data.Close();
                 c.B("226 Directory send OK.\r\n");
             });
         },
         {TransferMode::kActive, TransferMatch::kPortEndpoint, "LIST", "", std::nullopt, 6, true,
          std::nullopt, "10.0.0.1:40002 > 10.0.0.2:33333"}},
        {"PassiveBy227Endpoint",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("PASV\r\n");
                 c.B("227 Entering Passive Mode (10,0,0,2,195,80).\r\n");  // 50000
                 Conversation data(p, {"10.0.0.1", 41000}, {"10.0.0.2", 50000});
                 c.A("STOR up.bin\r\n");
                 c.B("150 Ok to send data.\r\n");
                 data.A("1234");
                 data.A("567");
                 data.Close();
                 c.B("226 Transfer complete.\r\n");
             });
         },
         {TransferMode::kPassive, TransferMatch::kPassiveEndpoint, "STOR", "up.bin", std::nullopt,
          7, true, std::nullopt, "10.0.0.1:41000 > 10.0.0.2:50000"}},
        // The 227 names the server's private address; the client connects to
        // its public one, on the port named.
        {"NatRewritten227MatchedByItsPort",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("PASV\r\n");
                 c.B("227 Entering Passive Mode (192,168,1,5,195,81).\r\n");
                 Conversation data(p, {"10.0.0.1", 41001}, {"10.0.0.2", 50001});
                 c.A("RETR x\r\n");
                 c.B("150 Opening (3 bytes)\r\n");
                 data.B("abc");
                 data.Close();
                 c.B("226 Transfer complete.\r\n");
             });
         },
         {TransferMode::kPassive, TransferMatch::kAnnouncedPort, "RETR", "x", 3, 3, true, true,
          "10.0.0.1:41001 > 10.0.0.2:50001"}},
        {"EpsvByItsPortOnTheControlServer",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("EPSV\r\n");
                 c.B("229 Entering Extended Passive Mode (|||50002|)\r\n");
                 Conversation data(p, {"10.0.0.1", 41002}, {"10.0.0.2", 50002});
                 c.A("MLSD\r\n");
                 c.B("150 Opening (10 bytes)\r\n");
                 data.B("type=file;");
                 data.Close();
                 c.B("226 Transfer complete.\r\n");
             });
         },
         {TransferMode::kPassive, TransferMatch::kPassiveEndpoint, "MLSD", "", 10, 10, true, true,
          "10.0.0.1:41002 > 10.0.0.2:50002"}},
        {"AnnouncedAndSeenDisagree",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("PORT 10,0,0,1,156,67\r\n");
                 c.B("200 PORT ok\r\n");
                 c.A("RETR big\r\n");
                 Conversation data(p, {"10.0.0.2", 20}, {"10.0.0.1", 40003});
                 c.B("150 Opening (1000 bytes)\r\n");
                 data.A("only this");
                 data.Close();
                 c.B("426 Connection closed; transfer aborted.\r\n");
             });
         },
         {TransferMode::kActive, TransferMatch::kPortSessionId, "RETR", "big", 1000, 9, false,
          false, "10.0.0.1:40003 > 10.0.0.2:20"}},
        {"FailedCommandWithoutDataConnection",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("PASV\r\n");
                 c.B("227 Entering Passive Mode (10,0,0,2,195,90).\r\n");
                 c.A("RETR missing\r\n");
                 c.B("550 Failed to open file.\r\n");
             });
         },
         {TransferMode::kPassive, TransferMatch::kNone, "RETR", "missing", std::nullopt, 0, false,
          std::nullopt, "-"}},
    };
}

class TransferTrackerTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferTrackerTest, RecordsTheTransfer) {
    PcapWriter pcap;
    GetParam().write(pcap);
    Harness h;
    h.Run(pcap);
    ASSERT_EQ(h.records.size(), 1u);
    const TransferRecord& r = h.records[0];
    const Want& w = GetParam().want;
    EXPECT_EQ(r.mode, w.mode);
    EXPECT_EQ(r.match, w.match);
    EXPECT_EQ(r.command, w.command);
    EXPECT_EQ(r.fileName, w.fileName);
    EXPECT_EQ(r.announced, w.announced);
    EXPECT_EQ(r.seen, w.seen);
    EXPECT_EQ(r.completed, w.completed);
    EXPECT_EQ(r.Agree(), w.agree);
    EXPECT_EQ(FormatEndpoint(r.controlClient), "10.0.0.1:40000");
    EXPECT_EQ(FormatEndpoint(r.controlServer), "10.0.0.2:21");
    EXPECT_EQ(r.hasData ? FormatEndpoint(r.dataClient) + " > " + FormatEndpoint(r.dataServer) : "-",
              w.data);
    EXPECT_EQ(h.tracker.LiveDialogues(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Captures, TransferTrackerTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// One record of a dialogue with several transfers.
struct Brief {
    std::string command;
    int reply;  // the final reply, 0 when none came
    std::optional<std::uint64_t> announced;
    std::uint64_t seen;
    std::uint64_t missing;
    TransferMatch match;
    std::string data;  // "client > server" of the data connection, "-" for none
};

struct DialogueCase {
    std::string name;
    std::function<void(PcapWriter&)> write;
    std::vector<Brief> want;
};
void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

const std::string kTlsClientHello("\x16\x03\x01\x00\x2a\x01\x00\x00\x26\x03\x03", 11);
const std::string kTlsServerHello("\x16\x03\x03\x00\x2a\x02\x00\x00\x26\x03\x03", 11);

std::vector<DialogueCase> DialogueCases() {
    return {
        // The 150 of the first RETR is not in the capture: its data connection
        // is still its own, and the next RETR keeps its replies. (The 226 right
        // after the hole is skipped by the stream stage as what may be the tail
        // of a line; the pairing rows show a lost 150 with its 226 kept.)
        {"Lost150Reply",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("EPSV\r\n");
                 c.B("229 Entering Extended Passive Mode (|||50100|)\r\n");
                 Conversation data(p, {"10.0.0.1", 41100}, {"10.0.0.2", 50100});
                 c.A("RETR a.txt\r\n");
                 c.LoseB("150 Opening BINARY mode data connection for a.txt (5 bytes).\r\n");
                 c.AckB();  // the client had it
                 data.B("hello");
                 data.Close();
                 c.B("226 Transfer complete.\r\n");
                 c.A("EPSV\r\n");
                 c.B("229 Entering Extended Passive Mode (|||50101|)\r\n");
                 Conversation next(p, {"10.0.0.1", 41101}, {"10.0.0.2", 50101});
                 c.A("RETR b.txt\r\n");
                 c.B("150 Opening BINARY mode data connection for b.txt (3 bytes).\r\n");
                 next.B("abc");
                 next.Close();
                 c.B("226 Transfer complete.\r\n");
             });
         },
         {{"RETR", 0, std::nullopt, 5, 0, TransferMatch::kPassiveEndpoint,
           "10.0.0.1:41100 > 10.0.0.2:50100"},
          {"RETR", 226, 3, 3, 0, TransferMatch::kPassiveEndpoint,
           "10.0.0.1:41101 > 10.0.0.2:50101"}}},
        // The NLST's 150 came and its listing has not; the RETR sent meanwhile
        // is refused. The listing and the 226 stay the NLST's.
        {"NlstWaitingRetrRefused",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("EPSV\r\n");
                 c.B("229 Entering Extended Passive Mode (|||50110|)\r\n");
                 c.A("NLST\r\n");
                 c.B("150 Here comes the directory listing.\r\n");
                 c.A("RETR secret.txt\r\n");
                 c.B("550 Failed to open file.\r\n");
                 Conversation data(p, {"10.0.0.1", 41110}, {"10.0.0.2", 50110});
                 data.B("a.txt\r\nb.txt\r\n");
                 data.Close();
                 c.B("226 Directory send OK.\r\n");
             });
         },
         {{"NLST", 226, std::nullopt, 14, 0, TransferMatch::kPassiveEndpoint,
           "10.0.0.1:41110 > 10.0.0.2:50110"},
          {"RETR", 550, std::nullopt, 0, 0, TransferMatch::kNone, "-"}}},
        // The same with the data connection opened before the refusal.
        {"NlstWaitingRetrRefusedAfterTheConnectionOpened",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("EPSV\r\n");
                 c.B("229 Entering Extended Passive Mode (|||50111|)\r\n");
                 c.A("NLST\r\n");
                 c.B("150 Here comes the directory listing.\r\n");
                 c.A("RETR secret.txt\r\n");
                 Conversation data(p, {"10.0.0.1", 41111}, {"10.0.0.2", 50111});
                 c.B("550 Failed to open file.\r\n");
                 data.B("a.txt\r\n");
                 data.Close();
                 c.B("226 Directory send OK.\r\n");
             });
         },
         {{"NLST", 226, std::nullopt, 7, 0, TransferMatch::kPassiveEndpoint,
           "10.0.0.1:41111 > 10.0.0.2:50111"},
          {"RETR", 550, std::nullopt, 0, 0, TransferMatch::kNone, "-"}}},
        // The middle segment is not in the capture; the client acknowledged
        // past it, so the receiver had it: 1000 bytes missing.
        {"DataHoleTheReceiverAcknowledged",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("EPSV\r\n");
                 c.B("229 Entering Extended Passive Mode (|||50120|)\r\n");
                 Conversation data(p, {"10.0.0.1", 41120}, {"10.0.0.2", 50120});
                 c.A("RETR holed.bin\r\n");
                 c.B("150 Opening BINARY mode data connection (3000 bytes).\r\n");
                 data.B(std::string(1000, 'a'));
                 data.LoseB(std::string(1000, 'b'));
                 data.B(std::string(1000, 'c'));
                 data.AckB();
                 data.Close();
                 c.B("226 Transfer complete.\r\n");
             });
         },
         {{"RETR", 226, 3000, 2000, 1000, TransferMatch::kPassiveEndpoint,
           "10.0.0.1:41120 > 10.0.0.2:50120"}}},
        // The middle segment comes last, retransmitted: nothing is missing.
        {"DataHoleARetransmissionFills",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("EPSV\r\n");
                 c.B("229 Entering Extended Passive Mode (|||50121|)\r\n");
                 Conversation data(p, {"10.0.0.1", 41121}, {"10.0.0.2", 50121});
                 c.A("RETR filled.bin\r\n");
                 c.B("150 Opening BINARY mode data connection (3000 bytes).\r\n");
                 data.B(std::string(1000, 'a'));
                 data.LoseB(std::string(1000, 'b'));
                 data.B(std::string(1000, 'c'));
                 data.BAt(1000, std::string(1000, 'b'));
                 data.AckB();
                 data.Close();
                 c.B("226 Transfer complete.\r\n");
             });
         },
         {{"RETR", 226, 3000, 3000, 0, TransferMatch::kPassiveEndpoint,
           "10.0.0.1:41121 > 10.0.0.2:50121"}}},
        // A TLS session between the same two hosts opens first: the 229's
        // port picks the data connection.
        {"EpsvBesideATlsConnection",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("EPSV\r\n");
                 c.B("229 Entering Extended Passive Mode (|||50130|)\r\n");
                 Conversation tls(p, {"10.0.0.1", 41130}, {"10.0.0.2", 443});
                 tls.A(kTlsClientHello);
                 Conversation data(p, {"10.0.0.1", 41131}, {"10.0.0.2", 50130});
                 c.A("RETR r.bin\r\n");
                 c.B("150 Opening BINARY mode data connection (4 bytes).\r\n");
                 tls.B(kTlsServerHello);
                 data.B("data");
                 data.Close();
                 tls.Close();
                 c.B("226 Transfer complete.\r\n");
             });
         },
         {{"RETR", 226, 4, 4, 0, TransferMatch::kPassiveEndpoint,
           "10.0.0.1:41131 > 10.0.0.2:50130"}}},
        // EPRT names the client's endpoint: the server's connection to it is
        // taken, not an earlier one between the same hosts.
        {"EprtByItsEndpoint",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("EPRT |1|10.0.0.1|41160|\r\n");
                 c.B("200 EPRT command successful.\r\n");
                 Conversation other(p, {"10.0.0.2", 20}, {"10.0.0.1", 41999});
                 other.A("not ours");
                 c.A("RETR e.bin\r\n");
                 Conversation data(p, {"10.0.0.2", 20}, {"10.0.0.1", 41160});
                 c.B("150 Opening BINARY mode data connection (4 bytes).\r\n");
                 data.A("data");
                 data.Close();
                 other.Close();
                 c.B("226 Transfer complete.\r\n");
             });
         },
         {{"RETR", 226, 4, 4, 0, TransferMatch::kPortEndpoint, "10.0.0.1:41160 > 10.0.0.2:20"}}},
        // No port is known: the next connection is taken, but neither a TLS
        // session nor an HTTP request.
        {"NoPortKnownPassesTlsAndHttpConnections",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("EPSV\r\n");
                 c.B("229 Entering Extended Passive Mode\r\n");
                 Conversation tls(p, {"10.0.0.1", 41140}, {"10.0.0.2", 443});
                 Conversation http(p, {"10.0.0.1", 41141}, {"10.0.0.2", 80});
                 Conversation data(p, {"10.0.0.1", 41142}, {"10.0.0.2", 50140});
                 c.A("RETR r.bin\r\n");
                 c.B("150 Opening BINARY mode data connection (4 bytes).\r\n");
                 tls.A(kTlsClientHello);
                 http.A("GET /index.html HTTP/1.1\r\nHost: 10.0.0.2\r\n\r\n");
                 data.B("data");
                 http.B("HTTP/1.1 200 OK\r\n\r\n");
                 data.Close();
                 tls.Close();
                 http.Close();
                 c.B("226 Transfer complete.\r\n");
             });
         },
         {{"RETR", 226, 4, 4, 0, TransferMatch::kNextConnection,
           "10.0.0.1:41142 > 10.0.0.2:50140"}}},
        // The client opens its control connection again from the same port
        // while the first one's data connection still runs: the first
        // dialogue's transfer is reported when the second connection speaks,
        // and the second dialogue (found through its own connection, never
        // through what the first one kept) has its own transfer.
        {"ControlEndpointsReusedWhileADataConnectionRuns",
         [](PcapWriter& p) {
             Conversation first(p, kClient, kServer);
             first.B("220 ready\r\n");
             first.A("EPSV\r\n");
             first.B("229 Entering Extended Passive Mode (|||50160|)\r\n");
             Conversation data(p, {"10.0.0.1", 41170}, {"10.0.0.2", 50160});
             first.A("RETR a.txt\r\n");
             first.B("150 Opening BINARY mode data connection.\r\n");
             data.B("one");
             first.A("QUIT\r\n");
             first.B("221 bye\r\n");
             first.Close();
             Conversation second(p, kClient, kServer, 5000, 7000);
             second.B("220 ready\r\n");
             second.A("EPSV\r\n");
             second.B("229 Entering Extended Passive Mode (|||50161|)\r\n");
             Conversation next(p, {"10.0.0.1", 41171}, {"10.0.0.2", 50161});
             second.A("RETR b.txt\r\n");
             second.B("150 Opening BINARY mode data connection.\r\n");
             data.B("more");
             data.Close();
             next.B("abc");
             next.Close();
             second.B("226 Transfer complete.\r\n");
             second.A("QUIT\r\n");
             second.B("221 bye\r\n");
             second.Close();
         },
         {{"RETR", 0, std::nullopt, 3, 0, TransferMatch::kPassiveEndpoint,
           "10.0.0.1:41170 > 10.0.0.2:50160"},
          {"RETR", 226, std::nullopt, 3, 0, TransferMatch::kPassiveEndpoint,
           "10.0.0.1:41171 > 10.0.0.2:50161"}}},
        // After AUTH TLS (and CCC) the data connections are TLS: one is taken.
        {"AfterAuthTlsATlsDataConnectionIsTaken",
         [](PcapWriter& p) {
             Session(p, [&](Conversation& c) {
                 c.A("AUTH TLS\r\n");
                 c.B("234 Proceed with negotiation.\r\n");
                 c.A("CCC\r\n");
                 c.B("200 Control channel in clear.\r\n");
                 c.A("EPSV\r\n");
                 c.B("229 Entering Extended Passive Mode\r\n");
                 Conversation data(p, {"10.0.0.1", 41150}, {"10.0.0.2", 50150});
                 c.A("RETR r.bin\r\n");
                 c.B("150 Opening BINARY mode data connection.\r\n");
                 data.A(kTlsClientHello);
                 data.B(kTlsServerHello);
                 data.Close();
                 c.B("226 Transfer complete.\r\n");
             });
         },
         {{"RETR", 226, std::nullopt, kTlsServerHello.size(), 0, TransferMatch::kNextConnection,
           "10.0.0.1:41150 > 10.0.0.2:50150"}}},
    };
}

class TransferDialogueTest : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(TransferDialogueTest, RecordsEachTransfer) {
    PcapWriter pcap;
    GetParam().write(pcap);
    Harness h;
    h.Run(pcap);
    const std::vector<Brief>& want = GetParam().want;
    ASSERT_EQ(h.records.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const TransferRecord& r = h.records[i];
        const Brief& w = want[i];
        EXPECT_EQ(r.command, w.command);
        EXPECT_EQ(r.finalReply, w.reply);
        EXPECT_EQ(r.announced, w.announced);
        EXPECT_EQ(r.seen, w.seen);
        EXPECT_EQ(r.missing, w.missing);
        EXPECT_EQ(TransferMatchName(r.match), TransferMatchName(w.match));
        EXPECT_EQ(
            r.hasData ? FormatEndpoint(r.dataClient) + " > " + FormatEndpoint(r.dataServer) : "-",
            w.data);
        EXPECT_EQ(r.hasFinalReply, w.reply != 0);
        EXPECT_EQ(r.hasFirstData, w.seen != 0);
    }
    EXPECT_EQ(h.tracker.LiveDialogues(), 0u);
    EXPECT_EQ(h.tracker.LiveDataConnections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Captures, TransferDialogueTest, ::testing::ValuesIn(DialogueCases()),
                         [](const auto& info) { return info.param.name; });

// What a file extractor would see: the transfer's own bytes in order, each once,
// and where bytes are missing.
class RecordingByteSink : public ITransferByteSink {
public:
    explicit RecordingByteSink(std::string& log) : log_(log) {}
    void OnBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override {
        log_ += "@" + std::to_string(offset) + ":" +
                std::string(reinterpret_cast<const char*>(data), length);
    }
    void OnMissing(std::uint64_t offset, std::uint64_t length) override {
        log_ += "@" + std::to_string(offset) + ":<" + std::to_string(length) + " missing>";
    }
    void OnEnd(TransferRecord& record) override { log_ += "|end " + record.command; }

private:
    std::string& log_;
};

TEST(TransferByteSink, GetsTheTransferBytesInOrderOnce) {
    PcapWriter pcap;
    Session(pcap, [&](Conversation& c) {
        c.A("PORT 10,0,0,1,156,70\r\n");
        c.B("200 PORT ok\r\n");
        c.A("RETR f\r\n");
        Conversation data(pcap, {"10.0.0.2", 20}, {"10.0.0.1", 40006});
        data.B("ignored: the client's direction");
        data.A("abc");
        data.A("def");
        data.RepeatA("def");
        data.Close();
        c.B("226 Transfer complete.\r\n");
    });
    Harness h;
    std::string log;
    h.tracker.SetByteSinkFactory(
        [&](const TransferRecord&) { return std::make_unique<RecordingByteSink>(log); });
    h.Run(pcap);
    EXPECT_EQ(log, "@0:abc@3:def|end RETR");
}

TEST(TransferFormat, JsonRecordCarriesEveryField) {
    TransferRecord r;
    r.number = 3;
    r.commandMeta.frame = 17;
    r.controlClient = {{false, {10, 0, 0, 1}}, 40000};
    r.controlServer = {{false, {10, 0, 0, 2}}, 21};
    r.mode = TransferMode::kActive;
    r.command = "RETR";
    r.fileName = "a \"b\"\xE9";
    r.announced = 39;
    r.seen = 39;
    r.finalReply = 226;
    r.completed = true;
    r.hasFirstData = true;
    r.firstDataMeta = {0, 18, 1700000000, 500000};
    r.lastDataMeta = {0, 19, 1700000001, 0};
    r.hasFinalReply = true;
    r.finalReplyMeta = {0, 20, 1700000001, 250000};
    r.commandMeta.seconds = 1700000000;
    const std::string line = TransferJson(r);
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(j.dump(), line);
    EXPECT_EQ(j["transfer"], 3);
    EXPECT_EQ(j["frame"], 17);
    EXPECT_EQ(j["time"], "2023-11-14T22:13:20.000000Z");
    EXPECT_EQ(j["control"]["client"], "10.0.0.1:40000");
    EXPECT_EQ(j["control"]["server"], "10.0.0.2:21");
    EXPECT_TRUE(j["data"].is_null());
    EXPECT_EQ(j["mode"], "active");
    EXPECT_TRUE(j["matched"].is_null());
    EXPECT_EQ(j["command"], "RETR");
    // 0xE9 alone is no UTF-8: written as \xE9, reversibly.
    EXPECT_EQ(j["filename"], "a \"b\"\\xE9");
    EXPECT_EQ(j["announced"], 39);
    EXPECT_FALSE(j.contains("announcedSaturated"));
    EXPECT_EQ(j["seen"], 39);
    EXPECT_EQ(j["missing"], 0);
    EXPECT_EQ(j["reply"], 226);
    EXPECT_EQ(j["completed"], true);
    EXPECT_EQ(j["agree"], true);
    EXPECT_EQ(j["firstData"], "2023-11-14T22:13:20.500000Z");
    EXPECT_EQ(j["lastData"], "2023-11-14T22:13:21.000000Z");
    EXPECT_EQ(j["replyTime"], "2023-11-14T22:13:21.250000Z");
    EXPECT_EQ(j["duration"], 1.25);
    IpAddress v6;
    v6.v6 = true;
    v6.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(FormatEndpoint({v6, 21}), "[2001:db8::1]:21");
}

}  // namespace
}  // namespace ovahost::test

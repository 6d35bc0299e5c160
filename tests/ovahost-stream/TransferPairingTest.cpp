// Replies paired with the commands they answer by what each side had read
// when it sent them (the stream positions and acknowledgements that the stream
// stage gives each message), and the control text the tracker reads itself:
// the port of a 229, the endpoint of an EPRT, the first bytes of a connection
// that is not FTP data.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "output/ValueWriter.h"
#include "transfers/ControlText.h"
#include "transfers/DataMatcher.h"
#include "transfers/TransferFormat.h"
#include "transfers/TransferTracker.h"

namespace ovahost::test {
namespace {

Endpoint V4Endpoint(std::uint8_t last, std::uint16_t port) {
    Endpoint e;
    e.address.bytes = {10, 0, 0, last};
    e.port = port;
    return e;
}

const Endpoint kClient = V4Endpoint(1, 40000);
const Endpoint kServer = V4Endpoint(2, 21);

// One control dialogue fed straight to the tracker, each message with its
// position in its direction and, when `acks`, how far the other direction had
// been read: everything the peer had sent so far.
class Dialogue : public ITransferRecordSink {
public:
    explicit Dialogue(bool acks) : acks_(acks), tracker_(*this) {}

    void Command(const std::string& line) { Send(line + "\r\n", false, false); }
    void LostCommand(const std::string& line) { Send(line + "\r\n", false, true); }
    void Reply(const std::string& line) { Send(line + "\r\n", true, false); }
    void LostReply(const std::string& line) { Send(line + "\r\n", true, true); }

    // A passive data connection to `port` (the 229 named it), carrying `bytes`
    // from the server, then closed.
    void Data(std::uint16_t port, const std::string& bytes) {
        TcpSegment syn;
        syn.src = V4Endpoint(1, static_cast<std::uint16_t>(port + 1000));
        syn.dst = V4Endpoint(2, port);
        syn.flags = kTcpSyn;
        std::unique_ptr<IDataConnectionHandler> handler = tracker_.OnDataConnection(syn);
        ASSERT_TRUE(handler) << port;
        handler->OnDataBytes(syn.dst, 0, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             bytes.size(), PacketMeta{});
        handler->OnDataClosed();
    }

    std::vector<TransferRecord> Finish() {
        tracker_.OnControlClosed(kClient, kServer);
        tracker_.Finish();
        return records_;
    }

private:
    void OnTransfer(const TransferRecord& record) override { records_.push_back(record); }

    void Send(const std::string& text, bool fromServer, bool lost) {
        std::uint64_t& at = fromServer ? serverAt_ : clientAt_;
        const std::uint64_t peer = fromServer ? clientAt_ : serverAt_;
        if (!lost) {
            ControlFacts facts;
            facts.ReadText(text, fromServer);
            facts.src = fromServer ? kServer : kClient;
            facts.dst = fromServer ? kClient : kServer;
            facts.offset = at;
            if (acks_) facts.peerAcked = peer;
            tracker_.OnControl(facts);
        }
        at += text.size();
    }

    bool acks_;
    TransferTracker tracker_;
    std::vector<TransferRecord> records_;
    std::uint64_t clientAt_ = 0;
    std::uint64_t serverAt_ = 0;
};

struct Paired {
    std::string command;
    std::string fileName;
    int reply;
    std::uint64_t seen;
};

struct PairingCase {
    std::string name;
    bool acks;
    std::function<void(Dialogue&)> script;
    std::vector<Paired> want;
};
void PrintTo(const PairingCase& c, std::ostream* os) { *os << c.name; }

// RETR `name` over a passive connection on `port`, answered 150, 226.
void Retr(Dialogue& d, const std::string& name, std::uint16_t port, const std::string& bytes) {
    d.Command("EPSV");
    d.Reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
    d.Command("RETR " + name);
    d.Reply("150 Opening BINARY mode data connection");
    d.Data(port, bytes);
    d.Reply("226 Transfer complete");
}

const std::vector<PairingCase> kPairingCases = {
    // The 550 answers the lost RETR b: the server had not read RETR c when it
    // sent it, so it is not RETR c's.
    {"LostCommandShiftsNoLaterReply",
     true,
     [](Dialogue& d) {
         Retr(d, "a", 50001, "aaa");
         d.LostCommand("RETR b");
         d.Reply("550 Failed to open file");
         Retr(d, "c", 50003, "cccc");
     },
     {{"RETR", "a", 226, 3}, {"RETR", "c", 226, 4}}},
    // The 150 of RETR a is lost: its connection and 226 stay its own, and
    // RETR b keeps its replies.
    {"Lost150Reply",
     true,
     [](Dialogue& d) {
         d.Command("EPSV");
         d.Reply("229 Entering Extended Passive Mode (|||50005|)");
         d.Command("RETR a");
         d.LostReply("150 Opening BINARY mode data connection (3 bytes)");
         d.Data(50005, "aaa");
         d.Reply("226 Transfer complete");
         Retr(d, "b", 50006, "bbbb");
     },
     {{"RETR", "a", 226, 3}, {"RETR", "b", 226, 4}}},
    // The 226 of RETR a is lost. The next 229 cannot be a's: it is the EPSV's,
    // and a is over without its final reply (order alone would give a the 229
    // and shift every later reply by one).
    {"LostReplyShiftsNoLaterReply",
     false,
     [](Dialogue& d) {
         d.Command("EPSV");
         d.Reply("229 Entering Extended Passive Mode (|||50011|)");
         d.Command("RETR a");
         d.Reply("150 Opening BINARY mode data connection");
         d.Data(50011, "aaa");
         d.LostReply("226 Transfer complete");
         Retr(d, "b", 50012, "bbbb");
     },
     {{"RETR", "a", 0, 3}, {"RETR", "b", 226, 4}}},
    // Two RETRs sent at once over one passive port: the second connection to
    // it is the second RETR's.
    {"PipelinedTransfersOnePort",
     false,
     [](Dialogue& d) {
         d.Command("EPSV");
         d.Reply("229 Entering Extended Passive Mode (|||50015|)");
         d.Command("RETR a");
         d.Command("RETR b");
         d.Reply("150 Opening BINARY mode data connection");
         d.Data(50015, "aaa");
         d.Reply("226 Transfer complete");
         d.Reply("150 Opening BINARY mode data connection");
         d.Data(50015, "bbbb");
         d.Reply("226 Transfer complete");
     },
     {{"RETR", "a", 226, 3}, {"RETR", "b", 226, 4}}},
    // The client sent RETR b after it had received the 226 that came before
    // it: that 226 is not b's, though RETR a's reply is lost.
    {"AReplyTheClientHadIsNotItsNextCommands",
     true,
     [](Dialogue& d) {
         d.Command("EPSV");
         d.Reply("229 Entering Extended Passive Mode (|||50021|)");
         d.Command("RETR a");
         d.LostReply("150 Opening BINARY mode data connection");
         d.Data(50021, "aaa");
         d.Reply("226 Transfer complete");
         d.Command("RETR b");
         d.Reply("550 Failed to open file");
     },
     {{"RETR", "a", 226, 3}, {"RETR", "b", 550, 0}}},
    // Commands sent before the greeting: it answers none of them.
    {"GreetingAfterPipelinedCommands",
     true,
     [](Dialogue& d) {
         d.Command("USER anonymous");
         d.Command("EPSV");
         d.Command("LIST");
         d.Reply("220 Welcome");
         d.Reply("331 Password please");
         d.Reply("229 Entering Extended Passive Mode (|||50031|)");
         d.Reply("150 Here comes the listing");
         d.Data(50031, "x\r\n");
         d.Reply("226 Directory send OK");
     },
     {{"LIST", "", 226, 3}}},
    // Two commands of the same fit wait (no ACKs): the reply goes to the one
    // whose argument its text repeats, and the one before it gets none.
    {"TextNamesTheFileAmongTransfers",
     false,
     [](Dialogue& d) {
         d.Command("RETR alpha.txt");
         d.Command("RETR beta.txt");
         d.Reply("550 beta.txt: No such file");
     },
     {{"RETR", "alpha.txt", 0, 0}, {"RETR", "beta.txt", 550, 0}}},
    // A code that fits neither: the text still decides.
    {"TextDecidesWhenNoCommandFits",
     false,
     [](Dialogue& d) {
         d.Command("RETR alpha.txt");
         d.Command("RETR beta.txt");
         d.Reply("200 beta.txt is fine");
     },
     {{"RETR", "alpha.txt", 0, 0}, {"RETR", "beta.txt", 200, 0}}},
    // The word outweighs the argument: both name the file, the text names STOR.
    {"TextNamesTheCommand",
     false,
     [](Dialogue& d) {
         d.Command("RETR alpha.txt");
         d.Command("STOR alpha.txt");
         d.Command("RETR gamma.txt");
         d.Reply("553 STOR refused for gamma.txt");
     },
     {{"RETR", "alpha.txt", 0, 0}, {"STOR", "alpha.txt", 553, 0}, {"RETR", "gamma.txt", 0, 0}}},
    // Of the same words in the text, the oldest command.
    {"OldestOfEqualScores",
     false,
     [](Dialogue& d) {
         d.Command("RETR alpha.txt");
         d.Command("RETR beta.txt");
         d.Reply("550 Failed to open file");
     },
     {{"RETR", "alpha.txt", 550, 0}, {"RETR", "beta.txt", 0, 0}}},
};

class TransferPairingTest : public ::testing::TestWithParam<PairingCase> {};

TEST_P(TransferPairingTest, EachReplyWithItsCommand) {
    Dialogue d(GetParam().acks);
    GetParam().script(d);
    const std::vector<TransferRecord> records = d.Finish();
    const std::vector<Paired>& want = GetParam().want;
    ASSERT_EQ(records.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].command, want[i].command);
        EXPECT_EQ(records[i].fileName, want[i].fileName);
        EXPECT_EQ(records[i].finalReply, want[i].reply);
        EXPECT_EQ(records[i].seen, want[i].seen);
        EXPECT_EQ(records[i].hasData, want[i].seen != 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogues, TransferPairingTest, ::testing::ValuesIn(kPairingCases),
                         [](const auto& info) { return info.param.name; });

struct TextCase {
    std::string name;
    std::string text;
    std::string want;  // the endpoint or port as text, "-" for none
};

TEST(ControlText, ExtendedPassivePort) {
    const std::vector<TextCase> cases = {
        {"Rfc2428", "229 Entering Extended Passive Mode (|||6446|)", "6446"},
        {"OtherDelimiter", "229 Entering Extended Passive Mode (!!!6446!)", "6446"},
        {"TextAfter", "229 Extended Passive mode OK (|||63988|) now", "63988"},
        {"SecondBracket", "229 Mode (x) (|||21|)", "21"},
        {"HighestPort", "229 (|||65535|)", "65535"},
        {"PortTooBig", "229 (|||65536|)", "-"},
        {"PortZero", "229 (|||0|)", "-"},
        {"SixDigits", "229 (|||000021|)", "-"},
        {"MixedDelimiters", "229 (||!6446|)", "-"},
        {"DigitDelimiter", "229 (1116446)", "-"},
        {"NoClosingBracket", "229 (|||6446|", "-"},
        {"NoPort", "229 Entering Extended Passive Mode", "-"},
        {"EmptyPort", "229 (||||)", "-"},
        {"CutShort", "229 (||", "-"},
    };
    for (const TextCase& c : cases) {
        const std::optional<std::uint16_t> port = ExtendedPassivePort(c.text);
        EXPECT_EQ(port ? std::to_string(*port) : "-", c.want) << c.name;
    }
}

TEST(ControlText, ExtendedPortEndpoint) {
    const std::vector<TextCase> cases = {
        {"Ipv4", "|1|132.235.1.2|6275|", "132.235.1.2:6275"},
        {"Ipv6", "|2|1080::8:800:200C:417A|5282|", "[1080::8:800:200c:417a]:5282"},
        {"OtherDelimiter", "!1!10.0.0.1!21!", "10.0.0.1:21"},
        {"LineEnd", "|1|10.0.0.1|21|\r\n", "10.0.0.1:21"},
        {"Ipv4AsIpv6", "|2|10.0.0.1|21|", "-"},
        {"Ipv6AsIpv4", "|1|::1|21|", "-"},
        {"UnknownFamily", "|3|10.0.0.1|21|", "-"},
        {"PortTooBig", "|1|10.0.0.1|70000|", "-"},
        {"NoPort", "|1|10.0.0.1||", "-"},
        {"ExtraField", "|1|10.0.0.1|21|5|", "-"},
        {"BadAddress", "|1|10.0.0.256|21|", "-"},
        {"AddressTooLong", "|2|" + std::string(60, '1') + "|21|", "-"},
        {"Empty", "", "-"},
    };
    for (const TextCase& c : cases) {
        const std::optional<Endpoint> endpoint = ExtendedPortEndpoint(c.text);
        EXPECT_EQ(endpoint ? FormatEndpoint(*endpoint) : "-", c.want) << c.name;
    }
}

TEST(DataMatcher, FirstBytesOfAnotherProtocol) {
    struct Case {
        std::string name;
        std::string bytes;
        bool other;
    };
    const std::vector<Case> cases = {
        {"TlsClientHello", std::string("\x16\x03\x01\x02\x00\x01", 6), true},
        {"Tls13Record", std::string("\x16\x03\x03\x00\x7a", 5), true},
        {"TlsCutShort", std::string("\x16\x03", 2), false},
        {"NotTlsVersion", std::string("\x16\x03\x09\x00", 4), false},
        {"HttpGet", "GET /index.html HTTP/1.1\r\nHost: a\r\n", true},
        {"HttpPostCutInTheLine", "POST /upload", true},
        {"HttpConnect", "CONNECT example.com:443 HTTP/1.1\r\n", true},
        {"GetInAFile", "GET ready\nfor the night\n", false},
        {"LowerCaseGet", "get / HTTP/1.1\r\n", false},
        {"MethodAlone", "GET", false},
        {"Listing", "-rw-r--r-- 1 ftp ftp 77 Jan 1 robots.txt\r\n", false},
        {"Zip", std::string("PK\x03\x04", 4), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShowsOtherProtocol(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                     c.bytes.size()),
                  c.other)
            << c.name;
    }
}

}  // namespace
}  // namespace ovahost::test

// What --commands and --sessions report: one record per FTP command with all
// its replies, and one record per control connection, with the anomalies seen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TcpSegment.h"

namespace ovahost {

// Failed logins, in one session or from one client host over the capture, from
// which each further failure is reported as repeated-failed-logins (the fifth
// and every later one).
inline constexpr std::size_t kFailedLoginThreshold = 5;
// Bytes of a transfer's start that its MIME type is read from.
inline constexpr std::size_t kMimeSniffBytes = 4096;
// Commands of one session held while an earlier one waits for its reply or its
// transfer; past this the oldest is reported as it is.
inline constexpr std::size_t kMaxHeldCommands = 256;
// Reply lines kept per reply; later lines are counted, not kept.
inline constexpr std::size_t kMaxReplyLinesKept = 64;
// Replies kept per command (a server may answer one command with any number
// of 1xx); past this only the final one takes the last place.
inline constexpr std::size_t kMaxRepliesKept = 64;
// Distinct user names kept per session; later ones are tried but not listed.
inline constexpr std::size_t kMaxUsersKept = 64;

// Each thing that looked wrong, named as the records print it.
enum class Anomaly : std::uint8_t {
    kBouncePort,            // PORT or EPRT names a host other than the client
    kPrivilegedDataPort,    // the data channel's accepting port is below 1024
    kRepeatedFailedLogins,  // kFailedLoginThreshold failed logins or more (session or host)
    kReplyWithoutCommand,   // a reply when no command waits for one
    kReplyWithoutCode,      // a reply line that does not start with a valid code
    kCommandTooLong,        // a command line cut at the framer's length limit
    kBytesLost,             // bytes of the control connection or a transfer missing
};
inline constexpr std::size_t kAnomalyKinds = 7;

// "bounce-port", "privileged-data-port", ...
std::string_view AnomalyName(Anomaly anomaly);

using AnomalyCounts = std::array<std::uint64_t, kAnomalyKinds>;

struct ReplyRecord {
    int code = 0;                    // 0: the line has no valid code
    std::string text;                // the text after the code on its last line
    std::vector<std::string> lines;  // every line, without line ends
    std::size_t lineCount = 0;       // lines in the reply, kept or not
    PacketMeta meta;
};

// The data channel a command set up, as the host read it from PORT, EPRT,
// 227 or 229: the initiating host and the accepting endpoint.
struct DataChannel {
    bool passive = false;
    IpAddress origHost;
    Endpoint resp;
};

struct TransferLink {
    std::uint64_t number = 0;  // the --transfers record's id
    std::optional<std::uint64_t> announced;
    std::uint64_t seen = 0;
    std::uint64_t missing = 0;
    bool hasData = false;
    Endpoint dataClient;
    Endpoint dataServer;
    std::string extractedPath;  // --extract: DIR/name as on disk; empty: none
    std::string sha256;
};

struct CommandRecord {
    std::uint64_t connection = 0;
    std::uint64_t sequence = 0;  // 1-based in the session; 0 for the greeting
    Endpoint client;
    Endpoint server;
    PacketMeta meta;       // the command's packet; for a reply without command, the reply's
    std::string verb;      // upper case; "<init>" greeting, "<missing>" reply without command
    std::string argument;  // as sent, unmasked: writers mask PASS
    std::optional<std::string> user;      // the session's user once USER was seen
    std::optional<std::string> password;  // the session's password once PASS was seen
    std::optional<std::string> cwd;       // absolute; empty: not known
    std::optional<std::string> path;      // file commands: directory and argument, normalised
    // The argument as a URL the way the logs of this field build it:
    // "ftp://host/" + the working directory and argument (file commands only).
    std::string url;
    std::vector<ReplyRecord> replies;
    int finalCode = 0;  // the first reply of 200 and above; 0 if none came
    PacketMeta finalMeta;
    std::optional<DataChannel> channel;  // set up by this command, or used by it
    bool channelSetUp = false;           // PORT, EPRT, PASV, EPSV: this command set it up
    std::optional<TransferLink> transfer;
    std::optional<std::string> mimeType;
    std::optional<std::uint64_t> fileSize;  // from the 150 of RETR or the 213 of SIZE
    std::vector<Anomaly> anomalies;
    bool tlsFollows = false;  // AUTH answered 234: the connection carries TLS from here

    bool HasAnomaly(Anomaly a) const;
};

struct SessionRecord {
    std::uint64_t connection = 0;
    Endpoint client;
    Endpoint server;
    PacketMeta first;
    PacketMeta last;
    std::vector<std::string> users;  // every USER argument, in order, once each
    std::uint64_t loginSuccesses = 0;
    std::uint64_t loginFailures = 0;
    std::optional<std::string> loggedInAs;
    std::uint64_t commands = 0;
    std::uint64_t replies = 0;
    std::uint64_t transfers = 0;
    std::uint64_t transferBytes = 0;
    std::uint64_t missingBytes = 0;         // of the transfers and of the control connection
    std::uint64_t controlMissingBytes = 0;  // of those, the control connection's
    bool tls = false;
    std::uint64_t encryptedBytes = 0;
    AnomalyCounts anomalies{};
};

class ISessionRecordSink {
public:
    virtual ~ISessionRecordSink() = default;
    virtual void OnCommand(const CommandRecord& record) = 0;
    virtual void OnSession(const SessionRecord& record) = 0;
};

}  // namespace ovahost

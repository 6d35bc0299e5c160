// Finds the control dialogue that a new data connection belongs to.
//
// Strongest first: the endpoint that a PORT or EPRT command, or a 227 or 229
// reply, announced (a PORT match from port 20 is checked by the decoder's
// session identifier); the announced port on the control connection's own host
// where the announced address is another one (NAT rewrites addresses, not
// ports); and only where no port is known at all (the reply lost, a text the
// host cannot read, a capture that starts mid-dialogue), the next new
// connection between the control connection's two hosts, which a tracker takes
// only once its first bytes show no other protocol (ShowsOtherProtocol).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "TcpSegment.h"

namespace ovahost {

enum class TransferMode : std::uint8_t { kUnknown, kActive, kPassive };

enum class TransferMatch : std::uint8_t {
    kNone,             // no data connection was found
    kPortSessionId,    // PORT endpoint, server port 20, session identifier checked
    kPortEndpoint,     // PORT or EPRT endpoint
    kPassiveEndpoint,  // 227 endpoint, or 229 port on the control server
    kAnnouncedPort,    // the announced port on the control connection's host (NAT)
    kNextConnection,   // the next new connection between the two hosts
};

using SessionIdFunction = std::int64_t (*)(std::int64_t, std::int64_t, std::int64_t, std::int64_t);

// What one dialogue has set up for its next data connection. The dialogue
// owns it; the matcher refers to it while it waits.
struct DataSetup {
    Endpoint controlClient;
    Endpoint controlServer;
    TransferMode mode = TransferMode::kUnknown;  // of the latest PORT, EPRT, PASV or EPSV
    std::uint64_t order = 0;                     // the older setup wins the next connection
    std::optional<std::int64_t> sessionId;       // the decoder's, for a PORT
    bool tls = false;                            // the dialogue asked for TLS (AUTH, PROT)

    // Where the matcher has it registered.
    std::optional<Endpoint> announced;
    std::optional<Endpoint> announcedPort;
    bool anyConnection = false;
};

struct DataMatch {
    DataSetup* setup = nullptr;
    Endpoint client;  // of the data connection
    Endpoint server;
    TransferMatch how = TransferMatch::kNone;
};

class DataMatcher {
public:
    // `sessionId` (the platform's OvdIP_GenerateSessionID) checks PORT
    // matches; without it they count as endpoint matches.
    explicit DataMatcher(SessionIdFunction sessionId) : sessionId_(sessionId) {}

    // The next data connection of `setup` goes to `endpoint`: the client's
    // (active) or the server's (passive), by `setup.mode`.
    void Announce(DataSetup& setup, const Endpoint& endpoint);
    // No port is known: the next new connection between the two hosts.
    void WaitForAnyConnection(DataSetup& setup);
    // `setup` waits for nothing any more.
    void Forget(DataSetup& setup);
    bool Waits(const DataSetup& setup) const {
        return setup.announced || setup.announcedPort || setup.anyConnection;
    }

    // The dialogue that the connection whose first segment this is belongs to.
    std::optional<DataMatch> Find(const TcpSegment& first) const;

private:
    using HostPair = std::pair<IpAddress, IpAddress>;  // lower address first
    static HostPair HostsOf(const IpAddress& a, const IpAddress& b) {
        return a < b ? HostPair{a, b} : HostPair{b, a};
    }
    std::optional<DataMatch> ByEndpoint(const TcpSegment& first) const;
    std::optional<DataMatch> ByAnyConnection(const TcpSegment& first) const;

    SessionIdFunction sessionId_;
    std::map<Endpoint, DataSetup*> announced_;      // the endpoint named
    std::map<Endpoint, DataSetup*> announcedPort_;  // the port named, on the control host
    std::map<HostPair, std::vector<DataSetup*>> any_;
};

// Whether the first bytes of a connection show a protocol that is not FTP
// data: a TLS record (16 03 0x) or an HTTP request line ("GET / HTTP/1.1").
// A dialogue that asked for TLS has TLS data connections: it skips the check.
bool ShowsOtherProtocol(const std::uint8_t* data, std::size_t length);

}  // namespace ovahost

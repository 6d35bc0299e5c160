// FTP over TLS (RFC 4217): once "AUTH TLS" (or SSL, TLS-C, TLS-P) is answered
// with 234, the control connection carries TLS records. The gate sits in front
// of the decoder and hands on no message of such a connection after the 234;
// it counts their bytes instead. An AUTH answered otherwise changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "StreamEngine.h"
#include "driver/MessageSink.h"

namespace ovahost {

class TlsGate final : public MessageSink, public IControlMessageSink {
public:
    // `closed` hears of every control connection that ends, before the gate
    // forgets it.
    explicit TlsGate(MessageSink& next, IControlMessageSink* closed = nullptr)
        : next_(next), closed_(closed) {}

    void OnMessage(const FtpMessage& message) override;
    void OnControlMessage(const ControlMessage&) override {}
    void OnControlClosed(const Endpoint& client, const Endpoint& server) override;

    // The connection switched to TLS; how many bytes followed the 234.
    bool Switched(const Endpoint& client, const Endpoint& server) const;
    std::uint64_t EncryptedBytes(const Endpoint& client, const Endpoint& server) const;
    // The packet of the latest message held back; empty when none was.
    std::optional<PacketMeta> LastHeldBack(const Endpoint& client, const Endpoint& server) const;
    std::uint64_t HeldBackMessages() const { return heldBack_; }

private:
    struct State {
        bool authPending = false;  // AUTH TLS sent, no final reply yet
        bool switched = false;
        std::uint64_t encryptedBytes = 0;
        std::optional<PacketMeta> lastMeta;
    };
    using Key = std::pair<Endpoint, Endpoint>;  // client, server

    MessageSink& next_;
    IControlMessageSink* closed_;
    std::map<Key, State> states_;  // only connections that asked for TLS
    std::uint64_t heldBack_ = 0;
};

}  // namespace ovahost

// FTP over TLS (RFC 4217): once "AUTH TLS" (or SSL, TLS-C, TLS-P) is answered
// with 234, the control connection carries TLS records. The gate sits between
// the stream stage and the driver and hands on no record of such a connection
// after the 234; it counts their bytes instead. An AUTH answered otherwise
// changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "driver/MessageRecord.h"

namespace ovahost {

class TlsGate final : public IMessageConsumer {
public:
    explicit TlsGate(IMessageConsumer& next) : next_(next) {}

    void OnMessage(const MessageRecord& record) override;
    // Handed on first: the consumers ask the gate about the connection.
    void OnConnectionClosed(const ConnectionInfo& info) override;
    void OnResync(const ResyncRecord& resync) override;

    // How many bytes followed the connection's switch to TLS, and the packet
    // of the latest of them (empty when none did).
    std::uint64_t EncryptedBytes(std::uint64_t connection) const;
    std::optional<PacketMeta> LastHeldBack(std::uint64_t connection) const;
    std::uint64_t HeldBackMessages() const { return heldBack_; }

private:
    struct State {
        bool authPending = false;  // AUTH TLS sent, no final reply yet
        bool switched = false;
        std::uint64_t encryptedBytes = 0;
        std::optional<PacketMeta> lastMeta;
    };

    IMessageConsumer& next_;
    std::unordered_map<std::uint64_t, State> states_;  // only connections that asked for TLS
    std::uint64_t heldBack_ = 0;
};

}  // namespace ovahost

// --commands and --sessions in ovahost: a consumer of the message records,
// after the transfer feed (whose records the tracker ties to their commands):
// hands each decoded control message to the session tracker, and each closed
// control connection with what the TLS gate counted of it.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "OvaAscii.h"
#include "OvaFtpModuleFacts.h"
#include "driver/MessageRecord.h"
#include "sessions/SessionTracker.h"
#include "sessions/TlsGate.h"

namespace ovahost {

class SessionFeed final : public IMessageConsumer {
public:
    explicit SessionFeed(SessionTracker& tracker) : tracker_(tracker) {}
    // The gate in front of the driver, which counts the encrypted bytes.
    void Attach(const TlsGate& gate) { gate_ = &gate; }

    void OnMessage(const MessageRecord& record) override {
        // --segments records belong to no connection: there are no sessions to follow.
        if (record.connection == 0) return;
        SessionMessage m;
        m.connection = record.connection;
        m.src = record.src;
        m.dst = record.dst;
        m.fromServer = record.fromServer;
        m.meta = record.meta;
        m.bytes = record.bytes;
        m.end = record.end;
        m.offset = record.offset;
        m.peerAcked = record.peerAcked;
        if (NamesAnEndpoint(record.bytes, record.fromServer)) {
            m.decoderEndpoint = DecoderEndpoint(record, record.fromServer);
        }
        tracker_.OnControlMessage(m);
    }

    void OnConnectionClosed(const ConnectionInfo& info) override {
        tracker_.OnControlClosed(
            info.client, info.server, gate_ != nullptr ? gate_->EncryptedBytes(info.connection) : 0,
            gate_ != nullptr ? gate_->LastHeldBack(info.connection) : std::nullopt,
            info.missingFromClient + info.missingFromServer);
    }

private:
    // "PORT ..." from the client, "227 ..." from the server: the messages whose
    // endpoint the decoder writes.
    static bool NamesAnEndpoint(std::string_view bytes, bool fromServer) {
        if (fromServer) return bytes.starts_with("227");
        if (bytes.size() < 4) return false;
        return OvaAsciiUpper(bytes[0]) == 'P' && OvaAsciiUpper(bytes[1]) == 'O' &&
               OvaAsciiUpper(bytes[2]) == 'R' && OvaAsciiUpper(bytes[3]) == 'T';
    }

    // PORT's mobile endpoint or 227's server endpoint, as the decoder wrote them.
    static std::optional<Endpoint> DecoderEndpoint(const MessageRecord& record, bool fromServer) {
        const std::string_view addrName = fromServer ? kAttrServerAddr : kAttrMobileAddr;
        const std::string_view portName = fromServer ? kAttrServerPort : kAttrMobilePort;
        std::optional<std::uint64_t> addr, port;
        for (const NamedValue& attribute : record.attributes) {
            if (attribute.value.byHost) continue;
            if (attribute.name != addrName && attribute.name != portName) continue;
            std::optional<std::uint64_t> number;
            if (const auto* s = std::get_if<std::int64_t>(&attribute.value.value)) {
                if (*s >= 0) number = static_cast<std::uint64_t>(*s);
            } else if (const auto* u = std::get_if<std::uint64_t>(&attribute.value.value)) {
                number = *u;
            }
            (attribute.name == addrName ? addr : port) = number;
        }
        if (!addr || !port || *addr > 0xFFFFFFFFu || *port > 0xFFFFu) return std::nullopt;
        Endpoint endpoint;
        for (int i = 0; i < 4; ++i) {
            endpoint.address.bytes[i] = static_cast<std::uint8_t>(*addr >> (24 - 8 * i));
        }
        endpoint.port = static_cast<std::uint16_t>(*port);
        return endpoint;
    }

    SessionTracker& tracker_;
    const TlsGate* gate_ = nullptr;
};

}  // namespace ovahost

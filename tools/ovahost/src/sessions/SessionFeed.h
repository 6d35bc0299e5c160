// --commands and --sessions in ovahost: sits where the message output would,
// hands each decoded control message to the session tracker and then to the
// next output (the transfer feed, whose records the tracker ties to their
// commands); hears of each control connection's end through the TLS gate.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "StreamMessages.h"
#include "TransferOutput.h"
#include "driver/MessageDriver.h"
#include "sessions/ChannelEndpoints.h"
#include "sessions/SessionTracker.h"
#include "sessions/TlsGate.h"

namespace ovahost {

class SessionFeed final : public MessageOutput, public IControlMessageSink {
public:
    explicit SessionFeed(SessionTracker& tracker) : tracker_(tracker) {}
    // The stages around it: the output after it (the transfer feed) and the
    // sink of connection ends after it; the reassembly whose messages it reads
    // and the gate that counts the encrypted bytes.
    void SetNext(MessageOutput* next, IControlMessageSink* nextClosed) {
        next_ = next;
        nextClosed_ = nextClosed;
    }
    void Attach(const StreamMessages& streams, const TlsGate& gate) {
        streams_ = &streams;
        gate_ = &gate;
    }

    void Write(const DecodedMessage& decoded) override {
        const ControlMessage* message = streams_ != nullptr ? streams_->Current() : nullptr;
        if (message != nullptr) {
            SessionMessage m;
            m.src = message->src;
            m.dst = message->dst;
            m.fromServer = message->fromServer;
            m.meta = message->meta;
            m.bytes = message->bytes;
            m.end = message->end;
            if (NamesAnEndpoint(message->bytes, message->fromServer)) {
                m.decoderEndpoint = DecoderEndpoint(decoded, message->fromServer);
            }
            tracker_.OnControlMessage(m);
        }
        if (next_ != nullptr) next_->Write(decoded);
    }

    void OnControlMessage(const ControlMessage&) override {}
    void OnControlClosed(const Endpoint& client, const Endpoint& server) override {
        // The transfers first: their records complete the session's commands.
        if (nextClosed_ != nullptr) nextClosed_->OnControlClosed(client, server);
        if (gate_ == nullptr) {
            tracker_.OnControlClosed(client, server);
        } else {
            tracker_.OnControlClosed(client, server, gate_->EncryptedBytes(client, server),
                                     gate_->LastHeldBack(client, server));
        }
    }

private:
    // "PORT ..." from the client, "227 ..." from the server: the messages whose
    // endpoint the decoder writes.
    static bool NamesAnEndpoint(std::string_view bytes, bool fromServer) {
        if (fromServer) return bytes.starts_with("227");
        if (bytes.size() < 4) return false;
        const auto upper = [](char c) {
            return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        };
        return upper(bytes[0]) == 'P' && upper(bytes[1]) == 'O' && upper(bytes[2]) == 'R' &&
               upper(bytes[3]) == 'T';
    }

    // PORT's mobile endpoint or 227's server endpoint, as the decoder wrote them.
    static std::optional<Endpoint> DecoderEndpoint(const DecodedMessage& decoded, bool fromServer) {
        const std::string_view addrName = fromServer
                                              ? "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_ADDR"
                                              : "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_ADDR";
        const std::string_view portName = fromServer
                                              ? "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_SERVER_PORT"
                                              : "ATTR_ID_OVELA_GPRS_FTP_DATA_TRANSFER_MOBILE_PORT";
        std::optional<std::uint64_t> addr, port;
        for (const NamedValue& attribute : decoded.attributes) {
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
    MessageOutput* next_ = nullptr;
    IControlMessageSink* nextClosed_ = nullptr;
    const StreamMessages* streams_ = nullptr;
    const TlsGate* gate_ = nullptr;
};

}  // namespace ovahost

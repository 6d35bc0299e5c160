// --commands and --sessions in ovahost: a consumer of the message records,
// after the transfer feed (whose records the tracker ties to their commands):
// hands each decoded control message to the session tracker, and each closed
// control connection with what the TLS gate counted of it.
#pragma once

#include <optional>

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
        tracker_.OnControlMessage(record);
    }

    void OnConnectionClosed(const ConnectionInfo& info) override {
        tracker_.OnControlClosed(
            info.client, info.server, gate_ != nullptr ? gate_->EncryptedBytes(info.connection) : 0,
            gate_ != nullptr ? gate_->LastHeldBack(info.connection) : std::nullopt,
            info.missingFromClient + info.missingFromServer);
    }

private:
    SessionTracker& tracker_;
    const TlsGate* gate_ = nullptr;
};

}  // namespace ovahost

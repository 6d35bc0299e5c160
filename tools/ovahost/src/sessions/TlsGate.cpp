#include "sessions/TlsGate.h"

#include <array>
#include <string_view>

#include "OvaAscii.h"

namespace ovahost {
namespace {

bool EqualsUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (OvaAsciiUpper(text[i]) != upper[i]) return false;
    }
    return true;
}

std::string_view FirstLine(std::string_view bytes) {
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The mechanisms of RFC 4217 and the ones clients still send.
constexpr std::array<std::string_view, 4> kTlsMechanisms = {"TLS", "SSL", "TLS-C", "TLS-P"};

// "AUTH TLS\r\n": a client message whose first line asks for TLS.
bool AsksForTls(std::string_view message) {
    // The verb first: only then is the line end looked for.
    if (message.size() < 5 || !EqualsUpper(message.substr(0, 5), "AUTH ")) return false;
    std::string_view mechanism = FirstLine(message).substr(5);
    while (!mechanism.empty() && mechanism.front() == ' ') mechanism.remove_prefix(1);
    while (!mechanism.empty() && mechanism.back() == ' ') mechanism.remove_suffix(1);
    for (std::string_view m : kTlsMechanisms) {
        if (EqualsUpper(mechanism, m)) return true;
    }
    return false;
}

// 234 AUTH TLS successful -> 234; 0 for a line without a valid code.
int ReplyCode(std::string_view line) {
    if (line.size() < 3) return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
    }
    if (line[0] < '1' || line[0] > '5') return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

}  // namespace

void TlsGate::OnMessage(const MessageRecord& record) {
    // --segments records belong to no connection: there is no dialogue to follow.
    if (record.connection != 0 && !states_.empty()) {
        auto it = states_.find(record.connection);
        if (it != states_.end()) {
            State& state = it->second;
            if (state.switched) {
                state.encryptedBytes += record.bytes.size();
                state.lastMeta = record.meta;
                ++heldBack_;
                return;
            }
            if (record.fromServer && state.authPending) {
                const int code = ReplyCode(FirstLine(record.bytes));
                if (code == 234) {
                    state.switched = true;
                } else if (code >= 200) {
                    state.authPending = false;
                }
            }
        }
    }
    if (record.connection != 0 && !record.fromServer && AsksForTls(record.bytes)) {
        states_[record.connection].authPending = true;
    }
    next_.OnMessage(record);
}

void TlsGate::OnConnectionClosed(const ConnectionInfo& info) {
    next_.OnConnectionClosed(info);
    states_.erase(info.connection);
}

void TlsGate::OnResync(const ResyncRecord& resync) {
    auto it = states_.find(resync.connection);
    if (it != states_.end() && it->second.switched) {
        it->second.encryptedBytes += resync.length;
        return;
    }
    next_.OnResync(resync);
}

std::uint64_t TlsGate::EncryptedBytes(std::uint64_t connection) const {
    auto it = states_.find(connection);
    return it != states_.end() ? it->second.encryptedBytes : 0;
}

std::optional<PacketMeta> TlsGate::LastHeldBack(std::uint64_t connection) const {
    auto it = states_.find(connection);
    return it != states_.end() ? it->second.lastMeta : std::nullopt;
}

}  // namespace ovahost

#include "sessions/TlsGate.h"

#include <array>
#include <string_view>

namespace ovahost {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Upper(text[i]) != upper[i]) return false;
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

// AUTH TLS
bool AsksForTls(std::string_view line) {
    if (line.size() < 5 || !EqualsUpper(line.substr(0, 5), "AUTH ")) return false;
    std::string_view mechanism = line.substr(5);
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

void TlsGate::OnMessage(const FtpMessage& message) {
    if (!states_.empty()) {
        // Either end may have sent it: the state is kept by (client, server).
        auto it = states_.find(Key{message.src, message.dst});
        const bool fromClient = it != states_.end();
        if (!fromClient) it = states_.find(Key{message.dst, message.src});
        if (it != states_.end()) {
            State& state = it->second;
            if (state.switched) {
                state.encryptedBytes += message.length;
                state.lastMeta = message.meta;
                ++heldBack_;
                return;
            }
            if (!fromClient && state.authPending) {
                const std::string_view text(reinterpret_cast<const char*>(message.data),
                                            message.length);
                const int code = ReplyCode(FirstLine(text));
                if (code == 234) {
                    state.switched = true;
                } else if (code >= 200) {
                    state.authPending = false;
                }
            }
        }
    }
    if (message.length >= 5) {
        const std::string_view text(reinterpret_cast<const char*>(message.data), message.length);
        if (AsksForTls(FirstLine(text))) states_[Key{message.src, message.dst}].authPending = true;
    }
    next_.OnMessage(message);
}

void TlsGate::OnControlClosed(const Endpoint& client, const Endpoint& server) {
    if (closed_ != nullptr) closed_->OnControlClosed(client, server);
    states_.erase(Key{client, server});
}

bool TlsGate::Switched(const Endpoint& client, const Endpoint& server) const {
    auto it = states_.find(Key{client, server});
    return it != states_.end() && it->second.switched;
}

std::uint64_t TlsGate::EncryptedBytes(const Endpoint& client, const Endpoint& server) const {
    auto it = states_.find(Key{client, server});
    return it != states_.end() ? it->second.encryptedBytes : 0;
}

std::optional<PacketMeta> TlsGate::LastHeldBack(const Endpoint& client,
                                                const Endpoint& server) const {
    auto it = states_.find(Key{client, server});
    return it != states_.end() ? it->second.lastMeta : std::nullopt;
}

}  // namespace ovahost

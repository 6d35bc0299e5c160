// The FTP commands that move bytes over a data connection (RFC 959 section
// 4.1.3, RFC 3659 section 7 for MLSD), stated once for the tracker, the
// records and the extraction.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ovahost {

enum class TransferKind : unsigned char {
    kFile,     // a file's contents
    kListing,  // a directory listing
};

struct TransferCommand {
    std::string_view word;  // upper case, as ControlFacts reads it
    TransferKind kind;
    bool fromServer;  // the bytes flow from the server (RETR, listings) or to it
};

// A command word of at most 7 bytes as one number: its bytes, then its length
// in the top byte ("RETR" -> 0x04'00'00'00'52'54'45'52); 0 for an empty or a
// longer word. Two words of the same key are the same word, so the tracker
// compares a command with the words it knows in one comparison each.
constexpr std::uint64_t WordKey(std::string_view word) {
    if (word.empty() || word.size() > 7) return 0;
    std::uint64_t key = std::uint64_t{word.size()} << 56;
    for (std::size_t i = 0; i < word.size(); ++i) {
        key |= std::uint64_t{static_cast<unsigned char>(word[i])} << (8 * i);
    }
    return key;
}

inline constexpr std::array<TransferCommand, 7> kTransferCommands = {{
    {"RETR", TransferKind::kFile, true},
    {"STOR", TransferKind::kFile, false},
    {"APPE", TransferKind::kFile, false},
    {"STOU", TransferKind::kFile, false},
    {"LIST", TransferKind::kListing, true},
    {"NLST", TransferKind::kListing, true},
    {"MLSD", TransferKind::kListing, true},
}};

// The entry of an upper-case command word; null for a command that moves no data.
constexpr const TransferCommand* FindTransferCommand(std::string_view word) {
    for (const TransferCommand& command : kTransferCommands) {
        if (command.word == word) return &command;
    }
    return nullptr;
}

// The keys of kTransferCommands' words, in its order.
inline constexpr std::array<std::uint64_t, kTransferCommands.size()> kTransferCommandKeys = [] {
    std::array<std::uint64_t, kTransferCommands.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = WordKey(kTransferCommands[i].word);
    return keys;
}();
static_assert([] {
    for (std::uint64_t key : kTransferCommandKeys) {
        if (key == 0) return false;
    }
    return true;
}());

// The same for a word's key (WordKey).
constexpr const TransferCommand* FindTransferCommandByKey(std::uint64_t key) {
    if (key == 0) return nullptr;
    for (std::size_t i = 0; i < kTransferCommandKeys.size(); ++i) {
        if (kTransferCommandKeys[i] == key) return &kTransferCommands[i];
    }
    return nullptr;
}

}  // namespace ovahost

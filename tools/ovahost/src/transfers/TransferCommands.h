// The FTP commands that move bytes over a data connection (RFC 959 section
// 4.1.3, RFC 3659 section 7 for MLSD), stated once for the tracker, the
// records and the extraction.
#pragma once

#include <array>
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

}  // namespace ovahost

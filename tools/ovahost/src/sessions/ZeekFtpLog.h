// --commands -F zeek and -F zeek-json: the records as the ftp.log of Zeek's
// base/protocols/ftp scripts, written the way its ASCII writer (or its JSON
// form) writes them, so that zeek-cut and the tools that read Zeek logs take it.
//
// Only the commands Zeek logs by default get a row (FTP::logged_commands),
// with any that --zeek-commands adds. `arg` of a file command is the URL
// "ftp://server/path"; PASS's argument and the password are "<hidden>" unless
// the user is a guest (FTP::guest_ids) or passwords are shown.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sessions/SessionRecords.h"

namespace ovahost {

// Zeek's limits on logged field lengths (FTP::max_user_length and friends).
inline constexpr std::size_t kZeekMaxUserLength = 128;
inline constexpr std::size_t kZeekMaxPasswordLength = 128;
inline constexpr std::size_t kZeekMaxArgLength = 4096;
inline constexpr std::size_t kZeekMaxReplyLength = 4096;

// FTP::logged_commands
const std::set<std::string, std::less<>>& ZeekDefaultLoggedCommands();

// "C" and 17 base-62 digits from a connection number, stable from run to run
// (Zeek's own are random).
std::string ZeekConnectionUid(std::uint64_t connection, const PacketMeta& first);
std::string ZeekFileUid(std::uint64_t transfer);

// A string field as the ASCII writer escapes it: bytes that are not printable
// ASCII and the tab as \xNN, a value equal to "-" or "(empty)" with its first
// byte so, "" as "(empty)".
std::string ZeekAsciiString(std::string_view value);

class OutputStream;

class ZeekFtpLogWriter final : public ISessionRecordSink {
public:
    // `extraCommands`: logged besides the default ones.
    ZeekFtpLogWriter(OutputStream& out, bool json, bool showPasswords,
                     const std::set<std::string, std::less<>>& extraCommands);
    void OnCommand(const CommandRecord& record) override;
    void OnSession(const SessionRecord& record) override;
    // The #close line, when a row was written.
    void Finish();

private:
    struct Row;
    Row RowOf(const CommandRecord& record) const;
    void WriteAscii(const Row& row);
    void WriteJson(const Row& row);

    OutputStream& out_;
    bool json_;
    bool showPasswords_;
    std::set<std::string, std::less<>> logged_;
    std::map<std::uint64_t, std::string> uids_;  // by connection
    bool headerWritten_ = false;
    PacketMeta latest_;
};

}  // namespace ovahost

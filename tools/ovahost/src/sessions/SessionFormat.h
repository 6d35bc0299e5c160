// --commands and --sessions as text lines and as JSON lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sessions/SessionRecords.h"

namespace ovahost {

struct SessionViewOptions {
    bool jsonl = false;
    bool commands = true;  // false: the session records
    bool showPasswords = false;
    std::vector<std::string> files;  // capture names by fileIndex, named when several
};

// 1 #3 2024-05-01T12:34:56.123456Z 10.0.0.1:40000 > 10.0.0.2:21 user="bob" cwd="/pub"
//   RETR "a.txt" path="/pub/a.txt" replies=150,226 final=226 "Transfer complete." ...
std::string CommandText(const CommandRecord& record, const SessionViewOptions& options);
std::string CommandJson(const CommandRecord& record, const SessionViewOptions& options);

// The pieces of a command's line that stay the same over a session, written
// once: its endpoints, and its user and directory until they change.
struct CommandPieces {
    bool written = false;
    Endpoint client;
    Endpoint server;
    std::string endpoints;   // text: 10.0.0.1:40000 > 10.0.0.2:21
    std::string clientJson;  // jsonl: "10.0.0.1:40000"
    std::string serverJson;
    bool userCwdValid = false;
    std::optional<std::string> user;  // what userCwd was written from
    std::optional<std::string> cwd;
    std::string userCwd;  // text: user="bob" cwd="/pub"
};

class CommandPieceCache {
public:
    // The pieces of the text line, or (`json`) of the JSON line.
    const CommandPieces& For(const CommandRecord& record, bool json);
    // The session ended: its pieces are dropped.
    void Forget(std::uint64_t connection);
    // AppendTime of the value writer, the date and time of day kept per second.
    void AppendTime(std::string& out, const PacketMeta& meta);

private:
    bool timeValid_ = false;
    std::int64_t timeSeconds_ = 0;
    std::string timePrefix_;                                       // 2024-05-01T12:34:56.
    std::string timeSuffix_;                                       // Z
    using Map = std::unordered_map<std::uint64_t, CommandPieces>;  // nodes stay in place
    // Pieces of finished sessions kept for new ones.
    static constexpr std::size_t kSparePieces = 1024;
    Map byConnection_;
    std::vector<Map::node_type> spare_;
    CommandPieces* latest_ = nullptr;
    std::uint64_t latestConnection_ = 0;
};

// CommandText and CommandJson appended to `out`, with the pieces from `cache`
// when there is one.
void AppendCommandText(std::string& out, const CommandRecord& record,
                       const SessionViewOptions& options, CommandPieceCache* cache);
void AppendCommandJson(std::string& out, const CommandRecord& record,
                       const SessionViewOptions& options, CommandPieceCache* cache);
std::string SessionText(const SessionRecord& record, const SessionViewOptions& options);
std::string SessionJson(const SessionRecord& record, const SessionViewOptions& options);

class OutputStream;

// Writes the records of one view to `out`, one line each.
class SessionViewWriter final : public ISessionRecordSink {
public:
    SessionViewWriter(OutputStream& out, SessionViewOptions options)
        : out_(out), options_(std::move(options)) {}
    void OnCommand(const CommandRecord& record) override;
    void OnSession(const SessionRecord& record) override;

private:
    OutputStream& out_;
    SessionViewOptions options_;
    CommandPieceCache pieces_;
    std::string line_;  // the line being written, its storage kept
};

}  // namespace ovahost

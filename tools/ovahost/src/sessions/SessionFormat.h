// --commands and --sessions as text lines and as JSON lines.
#pragma once

#include <string>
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
};

}  // namespace ovahost

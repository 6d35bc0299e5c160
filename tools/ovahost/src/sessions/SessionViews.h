// --commands and --sessions wired for one run: the writer of the chosen
// format, the session tracker, the MIME sniffer of the transfers, and the feed
// that sits where the message output would.
#pragma once

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "output/OutputStream.h"
#include "sessions/MimeSniffer.h"
#include "sessions/SessionFeed.h"
#include "sessions/SessionFormat.h"
#include "sessions/SessionTracker.h"
#include "sessions/TlsGate.h"
#include "sessions/ZeekFtpLog.h"
#include "transfers/TransferTracker.h"

namespace ovahost {

enum class SessionViewFormat { kText, kJsonl, kZeek, kZeekJson };

struct SessionViewConfig {
    bool commands = true;  // false: --sessions
    SessionViewFormat format = SessionViewFormat::kText;
    bool showPasswords = false;
    std::vector<std::string> files;
    std::vector<std::string> zeekCommands;
};

class SessionViews {
public:
    SessionViews(const SessionViewConfig& config, OutputStream& out);

    // Where the transfer tracker reports its records.
    ITransferRecordSink& TransferSink() { return tracker_; }
    // The consumer of the message records, after the transfer feed.
    IMessageConsumer& Consumer() { return feed_; }

    // Ties in the transfer tracker (`inner`: the extractor's files, or none)
    // and the TLS gate.
    void Wire(TransferTracker& transfers, TransferByteSinkFactory inner, const TlsGate& gate);
    // After the transfer tracker's Finish.
    void Finish();
    void WriteSummary(std::FILE* err) const;

private:
    std::unique_ptr<ISessionRecordSink> writer_;
    ZeekFtpLogWriter* zeek_ = nullptr;
    SessionTracker tracker_;
    MimeSniffer sniffer_;
    SessionFeed feed_;
    bool commands_;
};

}  // namespace ovahost

#include "sessions/SessionViews.h"

namespace ovahost {
namespace {

std::unique_ptr<ISessionRecordSink> MakeWriter(const SessionViewConfig& c, OutputStream& out) {
    if (c.format == SessionViewFormat::kZeek || c.format == SessionViewFormat::kZeekJson) {
        return std::make_unique<ZeekFtpLogWriter>(
            out, c.format == SessionViewFormat::kZeekJson, c.showPasswords,
            std::set<std::string, std::less<>>(c.zeekCommands.begin(), c.zeekCommands.end()));
    }
    return std::make_unique<SessionViewWriter>(
        out, SessionViewOptions{c.format == SessionViewFormat::kJsonl, c.commands, c.showPasswords,
                                c.files});
}

}  // namespace

SessionViews::SessionViews(const SessionViewConfig& config, OutputStream& out)
    : writer_(MakeWriter(config, out)),
      zeek_(dynamic_cast<ZeekFtpLogWriter*>(writer_.get())),
      tracker_(*writer_, SessionTrackerOptions{config.commands,
                                               config.format == SessionViewFormat::kZeek ||
                                                   config.format == SessionViewFormat::kZeekJson}),
      feed_(tracker_),
      commands_(config.commands) {}

void SessionViews::Wire(TransferTracker& transfers, TransferByteSinkFactory inner,
                        const TlsGate& gate) {
    feed_.Attach(gate);
    if (commands_) {
        // The MIME type of each transfer from its first bytes, beside its file.
        transfers.SetByteSinkFactory(
            [this, inner = std::move(inner)](const TransferRecord& record) {
                return std::make_unique<MimeSniffingSink>(
                    sniffer_, inner ? inner(record) : nullptr,
                    [this](std::uint64_t number, std::optional<std::string> type) {
                        tracker_.OnTransferType(number, std::move(type));
                    });
            });
    } else if (inner) {
        transfers.SetByteSinkFactory(std::move(inner));
    }
}

void SessionViews::Finish() {
    tracker_.Finish();
    if (zeek_ != nullptr) zeek_->Finish();
}

void SessionViews::WriteSummary(std::FILE* err) const {
    const auto plural = [](std::uint64_t n, const char* word) {
        return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
    };
    std::fprintf(err, "ovahost: %s, %s\n", plural(tracker_.CommandsReported(), "command").c_str(),
                 plural(tracker_.SessionsReported(), "session").c_str());
}

}  // namespace ovahost

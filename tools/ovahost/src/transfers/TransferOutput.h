// --transfers in ovahost: the decoded control messages feed the transfer
// tracker, and its records are printed as a text table or as JSON lines.
#pragma once

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "driver/MessageRecord.h"
#include "output/Formatting.h"
#include "output/OutputStream.h"
#include "output/ValueWriter.h"
#include "transfers/TransferFormat.h"
#include "transfers/TransferTracker.h"

namespace ovahost {

// A consumer of the message records: hands each decoded message, with what
// the decoder wrote, to the tracker, and each closed control connection.
class TransferFeed final : public IMessageConsumer {
public:
    explicit TransferFeed(TransferTracker& tracker) : tracker_(tracker) {}

    void OnMessage(const MessageRecord& decoded) override {
        // --segments records belong to no connection: there are no dialogues to follow.
        if (decoded.connection == 0) return;
        ControlFacts& facts = facts_;  // reused: its storage stays from message to message
        facts.ReadText(decoded.bytes, decoded.fromServer);
        facts.src = decoded.src;
        facts.dst = decoded.dst;
        facts.meta = decoded.meta;
        facts.offset = decoded.offset;
        facts.peerAcked = decoded.peerAcked;
        facts.connection = decoded.connection;
        facts.cookie = decoded.cookie;
        for (const NamedValue& attribute : decoded.attributes) {
            if (attribute.value.byHost) continue;
            DecoderValue value;
            std::visit(
                [&value](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::string>) {
                        value.isText = true;
                        value.text = v;
                    } else if constexpr (std::is_same_v<T, double>) {
                        // NaN or a value beyond 64 bits has no integer: left 0.
                        value.number = DoubleToInt64(v).value_or(0);
                    } else {
                        value.number = static_cast<std::int64_t>(v);
                    }
                },
                attribute.value.value);
            facts.attributes.emplace_back(attribute.name, value);
        }
        tracker_.OnControl(facts);
    }

    void OnConnectionClosed(const ConnectionInfo& info) override {
        tracker_.OnControlClosed(info.client, info.server);
    }

private:
    TransferTracker& tracker_;
    ControlFacts facts_;
};

class TransferWriter final : public ITransferRecordSink {
public:
    TransferWriter(OutputStream& out, bool jsonl, std::vector<std::string> captures)
        : out_(out), jsonl_(jsonl), captures_(std::move(captures)) {}

    // --extract: each record also shows its extracted file.
    void SetExtractColumns(bool on) { extractColumns_ = on; }

    void OnTransfer(const TransferRecord& record) override {
        std::string line;
        if (jsonl_) {
            line = TransferJson(record, extractColumns_);
            if (captures_.size() > 1 && record.commandMeta.fileIndex < captures_.size()) {
                // {"transfer":1,... -> {"file":"a.pcap","transfer":1,...
                line.insert(1,
                            "\"file\":" + JsonText(captures_[record.commandMeta.fileIndex]) + ",");
            }
        } else {
            if (!headerWritten_) {
                out_.Write(TransferTableHeader(extractColumns_) + "\n");
                headerWritten_ = true;
            }
            line = TransferTableRow(record, extractColumns_);
        }
        line += '\n';
        out_.WriteRecord(line);
    }

    // The table's header even when no transfer came.
    void Finish() {
        if (!jsonl_ && !headerWritten_) {
            out_.Write(TransferTableHeader(extractColumns_) + "\n");
        }
        headerWritten_ = true;
    }

private:
    OutputStream& out_;
    bool jsonl_;
    std::vector<std::string> captures_;
    bool headerWritten_ = false;
    bool extractColumns_ = false;
};

}  // namespace ovahost

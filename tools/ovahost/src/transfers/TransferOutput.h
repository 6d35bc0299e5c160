// --transfers in ovahost: the decoded control messages feed the transfer
// tracker, and its records are printed as a text table or as JSON lines.
#pragma once

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "StreamMessages.h"
#include "TransferFormat.h"
#include "TransferTracker.h"
#include "driver/MessageDriver.h"
#include "output/Formatting.h"
#include "output/OutputStream.h"
#include "output/ValueWriter.h"

namespace ovahost {

// Sits where the message output would: hands each decoded message, with what
// the decoder wrote, to the tracker.
class TransferFeed final : public MessageOutput, public IControlMessageSink {
public:
    explicit TransferFeed(TransferTracker& tracker) : tracker_(tracker) {}
    // The reassembly that hands on the messages being decoded.
    void Attach(const StreamMessages& streams) { streams_ = &streams; }

    void Write(const DecodedMessage& decoded) override {
        const ControlMessage* message = streams_ != nullptr ? streams_->Current() : nullptr;
        if (message == nullptr) return;
        ControlFacts& facts = facts_;  // reused: its storage stays from message to message
        facts.ReadText(message->bytes, message->fromServer);
        facts.src = message->src;
        facts.dst = message->dst;
        facts.meta = message->meta;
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

    void OnControlMessage(const ControlMessage&) override {}
    void OnControlClosed(const Endpoint& client, const Endpoint& server) override {
        tracker_.OnControlClosed(client, server);
    }

private:
    const StreamMessages* streams_ = nullptr;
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
                line.insert(1, "\"file\":" + JsonText(captures_[record.commandMeta.fileIndex]) + ",");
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

// The MIME type of a transfer's first bytes, from libmagic's database (the
// way Zeek's and Suricata's file logs name a file's type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TransferTracker.h"
#include "sessions/SessionRecords.h"

struct magic_set;

namespace ovahost {

class MimeSniffer {
public:
    MimeSniffer();
    ~MimeSniffer();
    MimeSniffer(const MimeSniffer&) = delete;
    MimeSniffer& operator=(const MimeSniffer&) = delete;

    // "text/plain", "application/gzip"; nothing for no bytes, or when the
    // database could not be loaded.
    std::optional<std::string> TypeOf(const std::uint8_t* data, std::size_t length);

private:
    magic_set* cookie_ = nullptr;
};

// Keeps the first kMimeSniffBytes of a transfer and names their type when the
// transfer ends, handing every call on to `inner` (the extractor's file) too.
class MimeSniffingSink final : public ITransferByteSink {
public:
    using OnType = std::function<void(std::uint64_t transfer, std::optional<std::string> type)>;
    MimeSniffingSink(MimeSniffer& sniffer, std::unique_ptr<ITransferByteSink> inner, OnType onType)
        : sniffer_(sniffer), inner_(std::move(inner)), onType_(std::move(onType)) {}

    void OnBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t length) override;
    void OnMissing(std::uint64_t offset, std::uint64_t length) override;
    void OnEnd(TransferRecord& record) override;

private:
    MimeSniffer& sniffer_;
    std::unique_ptr<ITransferByteSink> inner_;
    OnType onType_;
    std::string head_;
};

}  // namespace ovahost

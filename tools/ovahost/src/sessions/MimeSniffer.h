// The MIME type of a transfer's first bytes, from libmagic's database (the
// way Zeek's and Suricata's file logs name a file's type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "sessions/SessionRecords.h"
#include "transfers/TransferTracker.h"

struct magic_set;

namespace ovahost {

// Distinct transfer heads whose types are remembered. libmagic takes about
// half a millisecond for a text file (its whole database fails to match before
// the text tests run), and the same files and listings recur in a capture.
// At most this many heads of kMimeSniffBytes are kept (1 MiB).
inline constexpr std::size_t kMimeCacheEntries = 256;

class MimeSniffer {
public:
    MimeSniffer();
    ~MimeSniffer();
    MimeSniffer(const MimeSniffer&) = delete;
    MimeSniffer& operator=(const MimeSniffer&) = delete;

    // "text/plain", "application/gzip"; nothing for no bytes, or when the
    // database could not be loaded. The database is loaded at the first call.
    std::optional<std::string> TypeOf(const std::uint8_t* data, std::size_t length);

private:
    using Entry = std::pair<std::string, std::optional<std::string>>;  // head, type
    std::optional<std::string> Sniff(const std::string& head);

    magic_set* cookie_ = nullptr;
    bool loaded_ = false;
    std::list<Entry> recent_;  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> byHead_;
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

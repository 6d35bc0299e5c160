#include "sessions/MimeSniffer.h"

#include <magic.h>

#include <algorithm>

namespace ovahost {

MimeSniffer::MimeSniffer() = default;

MimeSniffer::~MimeSniffer() {
    if (cookie_ != nullptr) ::magic_close(cookie_);
}

std::optional<std::string> MimeSniffer::Sniff(const std::string& head) {
    if (!loaded_) {
        loaded_ = true;
        cookie_ = ::magic_open(MAGIC_MIME_TYPE);
        if (cookie_ != nullptr && ::magic_load(cookie_, nullptr) != 0) {
            ::magic_close(cookie_);
            cookie_ = nullptr;
        }
    }
    if (cookie_ == nullptr) return std::nullopt;
    const char* type = ::magic_buffer(cookie_, head.data(), head.size());
    if (type == nullptr || *type == '\0') return std::nullopt;
    return std::string(type);
}

std::optional<std::string> MimeSniffer::TypeOf(const std::uint8_t* data, std::size_t length) {
    if (length == 0) return std::nullopt;
    std::string head(reinterpret_cast<const char*>(data), length);
    if (auto it = byHead_.find(head); it != byHead_.end()) {
        recent_.splice(recent_.begin(), recent_, it->second);
        return it->second->second;
    }
    std::optional<std::string> type = Sniff(head);
    if (recent_.size() >= kMimeCacheEntries) {
        byHead_.erase(recent_.back().first);
        recent_.pop_back();
    }
    recent_.emplace_front(std::move(head), type);
    byHead_.emplace(recent_.front().first, recent_.begin());
    return type;
}

void MimeSniffingSink::OnBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
    if (offset < kMimeSniffBytes) {
        const std::size_t at = static_cast<std::size_t>(offset);
        const std::size_t take = std::min(length, kMimeSniffBytes - at);
        if (head_.size() < at + take) head_.resize(at + take, '\0');
        std::copy(data, data + take, head_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (inner_) inner_->OnBytes(offset, data, length);
}

void MimeSniffingSink::OnMissing(std::uint64_t offset, std::uint64_t length) {
    // Missing bytes at the start stay zeros in the head, as in the extracted file.
    if (inner_) inner_->OnMissing(offset, length);
}

void MimeSniffingSink::OnEnd(TransferRecord& record) {
    if (inner_) inner_->OnEnd(record);
    onType_(record.number,
            sniffer_.TypeOf(reinterpret_cast<const std::uint8_t*>(head_.data()), head_.size()));
}

}  // namespace ovahost

// Puts a data connection's byte ranges back in order for a handler that takes
// them only so (a file written front to back). The stream engine hands each
// new range on at its offset as it comes; this holds the early ones until the
// bytes or the known-lost range before them came. It holds what the capture
// reordered, so it is meant only for handlers that cannot write at offsets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "TcpSegment.h"
#include "stream/StreamEngine.h"

namespace ovahost {

class InOrderDataHandler final : public IDataConnectionHandler {
public:
    explicit InOrderDataHandler(std::unique_ptr<IDataConnectionHandler> next)
        : next_(std::move(next)) {}

    void OnDataBytes(const Endpoint& src, std::uint64_t offset, const std::uint8_t* data,
                     std::size_t length, const PacketMeta& meta) override {
        Direction& d = DirectionOf(src);
        if (offset == d.next) {
            next_->OnDataBytes(src, offset, data, length, meta);
            d.next += length;
            Drain(src, d, false);
        } else {
            d.early.emplace(offset, Piece{std::vector<std::uint8_t>(data, data + length), meta, 0});
        }
    }
    void OnDataGap(const Endpoint& src, std::uint64_t offset, std::uint64_t length) override {
        Direction& d = DirectionOf(src);
        if (offset == d.next) {
            next_->OnDataGap(src, offset, length);
            d.next += length;
            Drain(src, d, false);
        } else {
            d.early.emplace(offset, Piece{{}, {}, length});
        }
    }
    void OnDataClosed() override {
        for (int i = 0; i < used_; ++i) Drain(ends_[i], directions_[i], true);
        next_->OnDataClosed();
    }

private:
    struct Piece {
        std::vector<std::uint8_t> bytes;
        PacketMeta meta;
        std::uint64_t gap = 0;  // a lost range of this length when not 0
    };
    struct Direction {
        std::uint64_t next = 0;
        std::map<std::uint64_t, Piece> early;
    };

    Direction& DirectionOf(const Endpoint& src) {
        for (int i = 0; i < used_; ++i) {
            if (ends_[i] == src) return directions_[i];
        }
        const int i = used_ < 2 ? used_++ : 1;
        ends_[i] = src;
        return directions_[i];
    }
    // Hands on what follows on from `next`; at the end, everything left.
    void Drain(const Endpoint& src, Direction& d, bool all) {
        while (!d.early.empty() && (all || d.early.begin()->first <= d.next)) {
            auto node = d.early.extract(d.early.begin());
            const std::uint64_t at = node.key();
            Piece& piece = node.mapped();
            if (piece.gap != 0) {
                next_->OnDataGap(src, at, piece.gap);
                d.next = std::max(d.next, at + piece.gap);
            } else {
                next_->OnDataBytes(src, at, piece.bytes.data(), piece.bytes.size(), piece.meta);
                d.next = std::max(d.next, at + piece.bytes.size());
            }
        }
    }

    std::unique_ptr<IDataConnectionHandler> next_;
    Endpoint ends_[2];
    Direction directions_[2];
    int used_ = 0;
};

}  // namespace ovahost

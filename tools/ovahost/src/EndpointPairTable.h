// A table of objects keyed by a pair of endpoints (connections, dialogues),
// looked up with every packet or message: open addressing with linear probing
// over one array of slots, so that a look-up reads one slot (the hash decides)
// and then the object itself, which the caller reads anyway. A node-based hash
// map reads its bucket, the node before and the node too: with 10,000 live
// connections each of those is a cache miss.
//
// A slot is one word: the object's address, with the top 16 bits of its key's
// hash in the address's unused top 16 bits (on a 64-bit machine), so that a
// probe passes other keys' slots without reading their objects. At 10,000 to
// 20,000 live connections the slots fill 256 KiB, half the 512 KiB of a core's
// second-level cache, where {hash, address} slots filled all of it. Should an
// address ever use those bits, the table stops keeping tags and compares keys.
//
// Each object carries its own key (`key` member); the table owns the objects.
// Iteration order is that of the slots: callers that show an order sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "TcpSegment.h"

namespace ovahost {

template <class T>
class EndpointPairTable {
public:
    using Key = std::pair<Endpoint, Endpoint>;

    // The bytes of one slot, for memory accounting.
    static constexpr std::size_t kSlotBytes = sizeof(std::uintptr_t);

    EndpointPairTable() = default;
    ~EndpointPairTable() { Clear(); }
    EndpointPairTable(const EndpointPairTable&) = delete;
    EndpointPairTable& operator=(const EndpointPairTable&) = delete;

    T* Find(const Key& key) const {
        if (size_ == 0) return nullptr;
        const std::size_t hash = HashOf(key);
        const std::uintptr_t tag = hash & tagMask_;
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const std::uintptr_t s = slots_[i];
            if (s == 0) return nullptr;
            if ((s & tagMask_) == tag && ObjectOf(s)->key == key) return ObjectOf(s);
        }
    }

    // `value`'s key is not in the table yet.
    T& Insert(std::unique_ptr<T> value) {
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        T* raw = value.release();
        const auto address = reinterpret_cast<std::uintptr_t>(raw);
        if ((address & tagMask_) != 0) DropTags();
        const std::size_t hash = HashOf(raw->key);
        std::size_t i = hash & mask_;
        while (slots_[i] != 0) i = (i + 1) & mask_;
        slots_[i] = address | (hash & tagMask_);
        ++size_;
        return *raw;
    }

    // The object of `key`, taken out of the table; null when there is none.
    std::unique_ptr<T> Remove(const Key& key) {
        if (size_ == 0) return nullptr;
        const std::size_t hash = HashOf(key);
        const std::uintptr_t tag = hash & tagMask_;
        std::size_t i = hash & mask_;
        for (;; i = (i + 1) & mask_) {
            const std::uintptr_t s = slots_[i];
            if (s == 0) return nullptr;
            if ((s & tagMask_) == tag && ObjectOf(s)->key == key) break;
        }
        std::unique_ptr<T> taken(ObjectOf(slots_[i]));
        slots_[i] = 0;
        --size_;
        // Backward shift: each later slot of the run moves into the hole unless
        // its home lies cyclically within (hole, slot], so no probe ever stops
        // early at the hole. A slot keeps only the top of its hash: the home
        // comes from the object's key.
        std::size_t hole = i;
        for (std::size_t j = (i + 1) & mask_; slots_[j] != 0; j = (j + 1) & mask_) {
            const std::size_t home = HashOf(ObjectOf(slots_[j])->key) & mask_;
            const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (stays) continue;
            slots_[hole] = slots_[j];
            slots_[j] = 0;
            hole = j;
        }
        return taken;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t SlotCount() const { return slots_.size(); }

    // Calls f(T&) for each object, in slot order; f must not change the table.
    template <class F>
    void ForEach(F&& f) const {
        for (const std::uintptr_t s : slots_) {
            if (s != 0) f(*ObjectOf(s));
        }
    }

    void Clear() {
        for (const std::uintptr_t s : slots_) {
            if (s != 0) delete ObjectOf(s);
        }
        slots_.clear();
        mask_ = 0;
        size_ = 0;
    }

private:
    // The address bits a tag takes: the top 16 of a 64-bit word, none of a
    // 32-bit one (there a slot is the address alone).
    static constexpr std::uintptr_t kTagBits =
        sizeof(std::uintptr_t) >= 8 ? ~(~std::uintptr_t{0} >> 16) : 0;

    static std::size_t HashOf(const Key& key) { return EndpointPairHash{}(key); }
    T* ObjectOf(std::uintptr_t slot) const { return reinterpret_cast<T*>(slot & ~tagMask_); }

    void DropTags() {
        for (std::uintptr_t& s : slots_) s &= ~tagMask_;
        tagMask_ = 0;
    }

    void Grow() {
        std::vector<std::uintptr_t> old = std::move(slots_);
        slots_ = std::vector<std::uintptr_t>(old.empty() ? 16 : old.size() * 2, 0);
        mask_ = slots_.size() - 1;
        for (const std::uintptr_t s : old) {
            if (s == 0) continue;
            std::size_t i = HashOf(ObjectOf(s)->key) & mask_;
            while (slots_[i] != 0) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<std::uintptr_t> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
    std::uintptr_t tagMask_ = kTagBits;
};

}  // namespace ovahost

// A table of objects keyed by a pair of endpoints (connections, dialogues),
// looked up with every packet or message: open addressing with linear probing
// over one array of {hash, owner} slots, so that a look-up reads one slot (the
// hash decides) and then the object itself, which the caller reads anyway.
// A node-based hash map reads its bucket, the node before and the node too:
// with 10,000 live connections each of those is a cache miss.
//
// Each object carries its own key (`key` member); the table owns the objects.
// Iteration order is that of the slots: callers that show an order sort.
#pragma once

#include <cstddef>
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
    static constexpr std::size_t kSlotBytes = sizeof(std::size_t) + sizeof(std::unique_ptr<T>);

    T* Find(const Key& key) const {
        if (size_ == 0) return nullptr;
        const std::size_t hash = EndpointPairHash{}(key);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.value) return nullptr;
            if (s.hash == hash && s.value->key == key) return s.value.get();
        }
    }

    // `value`'s key is not in the table yet.
    T& Insert(std::unique_ptr<T> value) {
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        const std::size_t hash = EndpointPairHash{}(value->key);
        std::size_t i = hash & mask_;
        while (slots_[i].value) i = (i + 1) & mask_;
        slots_[i].hash = hash;
        slots_[i].value = std::move(value);
        ++size_;
        return *slots_[i].value;
    }

    // The object of `key`, taken out of the table; null when there is none.
    std::unique_ptr<T> Remove(const Key& key) {
        if (size_ == 0) return nullptr;
        const std::size_t hash = EndpointPairHash{}(key);
        std::size_t i = hash & mask_;
        for (;; i = (i + 1) & mask_) {
            if (!slots_[i].value) return nullptr;
            if (slots_[i].hash == hash && slots_[i].value->key == key) break;
        }
        std::unique_ptr<T> taken = std::move(slots_[i].value);
        --size_;
        // Backward shift: each later slot of the run moves into the hole unless
        // its home lies cyclically within (hole, slot], so no probe ever stops
        // early at the hole.
        std::size_t hole = i;
        for (std::size_t j = (i + 1) & mask_; slots_[j].value; j = (j + 1) & mask_) {
            const std::size_t home = slots_[j].hash & mask_;
            const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (stays) continue;
            slots_[hole] = std::move(slots_[j]);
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
        for (const Slot& s : slots_) {
            if (s.value) f(*s.value);
        }
    }

    void Clear() {
        slots_.clear();
        mask_ = 0;
        size_ = 0;
    }

private:
    struct Slot {
        std::size_t hash = 0;
        std::unique_ptr<T> value;
    };

    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_ = std::vector<Slot>(old.empty() ? 16 : old.size() * 2);
        mask_ = slots_.size() - 1;
        for (Slot& s : old) {
            if (!s.value) continue;
            std::size_t i = s.hash & mask_;
            while (slots_[i].value) i = (i + 1) & mask_;
            slots_[i] = std::move(s);
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace ovahost

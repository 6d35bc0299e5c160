// The connection and dialogue table: after any mix of inserts and removals
// (removal shifts later slots of a probe run back) every object left is found,
// every one removed is not, as a std::map of the same keys says.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "EndpointPairTable.h"

namespace ovahost {
namespace {

struct Entry {
    std::pair<Endpoint, Endpoint> key;
    int value = 0;
};

std::pair<Endpoint, Endpoint> KeyOf(std::uint32_t n) {
    std::pair<Endpoint, Endpoint> key;
    // Addresses and ports that count up, as a capture's sessions do.
    key.first.address.bytes = {10, static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    key.first.port = static_cast<std::uint16_t>(40000 + n % 7);
    key.second.address.bytes = key.first.address.bytes;
    key.second.port = 21;
    return key;
}

void ExpectSameAs(const EndpointPairTable<Entry>& table, const std::map<std::uint32_t, int>& model,
                  std::uint32_t keys) {
    ASSERT_EQ(table.size(), model.size());
    for (std::uint32_t n = 0; n < keys; ++n) {
        const Entry* found = table.Find(KeyOf(n));
        const auto it = model.find(n);
        if (it == model.end()) {
            ASSERT_EQ(found, nullptr) << "key " << n;
        } else {
            ASSERT_NE(found, nullptr) << "key " << n;
            ASSERT_EQ(found->value, it->second) << "key " << n;
        }
    }
    std::size_t visited = 0;
    table.ForEach([&](const Entry&) { ++visited; });
    EXPECT_EQ(visited, model.size());
}

TEST(EndpointPairTable, FindsWhatIsLeftAfterInsertsAndRemovalsInAnyOrder) {
    constexpr std::uint32_t kKeys = 3000;
    EndpointPairTable<Entry> table;
    std::map<std::uint32_t, int> model;
    std::mt19937 random(15);
    std::vector<std::uint32_t> order(kKeys);
    for (std::uint32_t n = 0; n < kKeys; ++n) order[n] = n;
    for (int round = 0; round < 3; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (const std::uint32_t n : order) {
            if (model.count(n) != 0) continue;
            auto e = std::make_unique<Entry>();
            e->key = KeyOf(n);
            e->value = static_cast<int>(n) * 3 + round;
            table.Insert(std::move(e));
            model[n] = static_cast<int>(n) * 3 + round;
        }
        ExpectSameAs(table, model, kKeys);
        // Two thirds out, in another order; then the rest checked.
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t i = 0; i < order.size() * 2 / 3; ++i) {
            const std::unique_ptr<Entry> taken = table.Remove(KeyOf(order[i]));
            ASSERT_NE(taken, nullptr);
            EXPECT_EQ(taken->value, model[order[i]]);
            model.erase(order[i]);
            EXPECT_EQ(table.Remove(KeyOf(order[i])), nullptr);
        }
        ExpectSameAs(table, model, kKeys);
    }
    table.Clear();
    EXPECT_EQ(table.Find(KeyOf(1)), nullptr);
    EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace ovahost

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "OvdIP_Common.h"

namespace {

struct Endpoints {
    std::int64_t address1, port1, address2, port2;
};

constexpr Endpoints kSamples[] = {
    {0xC0A8000A, 1025, 0xC0A80001, 20},       {0x0A000005, 65535, 0x0A000006, 20}, {0, 0, 0, 0},
    {0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF}, {0x7F000001, 21, 0x7F000001, 20},
};

TEST(OvdIP_GenerateSessionID, IsTheSameForBothDirections) {
    for (const Endpoints& e : kSamples) {
        EXPECT_EQ(OvdIP_GenerateSessionID(e.address1, e.port1, e.address2, e.port2),
                  OvdIP_GenerateSessionID(e.address2, e.port2, e.address1, e.port1));
    }
}

TEST(OvdIP_GenerateSessionID, IsStableAcrossRunsAndBuilds) {
    // Pinned: a change here breaks every host that stored identifiers.
    EXPECT_EQ(OvdIP_GenerateSessionID(0xC0A8000A, 1025, 0xC0A80001, 20),
              INT64_C(-6899341026027623774));
}

TEST(OvdIP_GenerateSessionID, SeparatesEndpointsThatDifferInOneField) {
    std::set<std::int64_t> seen;
    const Endpoints base{0xC0A8000A, 1025, 0xC0A80001, 20};
    seen.insert(OvdIP_GenerateSessionID(base.address1, base.port1, base.address2, base.port2));
    for (int bit = 0; bit < 32; ++bit) {
        const std::int64_t flip = std::int64_t{1} << bit;
        seen.insert(
            OvdIP_GenerateSessionID(base.address1 ^ flip, base.port1, base.address2, base.port2));
        seen.insert(
            OvdIP_GenerateSessionID(base.address1, base.port1, base.address2 ^ flip, base.port2));
        if (bit < 16) {
            seen.insert(OvdIP_GenerateSessionID(base.address1, base.port1 ^ flip, base.address2,
                                                base.port2));
            seen.insert(OvdIP_GenerateSessionID(base.address1, base.port1, base.address2,
                                                base.port2 ^ flip));
        }
    }
    // Ports swapped between the two ends is another connection too.
    seen.insert(OvdIP_GenerateSessionID(base.address1, base.port2, base.address2, base.port1));
    EXPECT_EQ(seen.size(), 1u + 32 + 32 + 16 + 16 + 1);
    // The same endpoint on both sides is not the all-zero case.
    EXPECT_NE(OvdIP_GenerateSessionID(1, 1, 1, 1), OvdIP_GenerateSessionID(2, 2, 2, 2));
}

TEST(OvdIP_GenerateSessionID, OnlyTheLowAddressAndPortBitsCount) {
    EXPECT_EQ(OvdIP_GenerateSessionID(0x1C0A8000A, 0x10401, 0xC0A80001, 20),
              OvdIP_GenerateSessionID(0xC0A8000A, 0x0401, 0xC0A80001, 20));
}

}  // namespace

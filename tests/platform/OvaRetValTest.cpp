#include <gtest/gtest.h>

#include <cstring>

#include "OvaRetVal.h"

namespace {

OvaRetVal NumberRecord(std::uint32_t value) {
    OvaRetVal record;
    record.status = 0;
    record.extra1 = 7;
    record.extra2 = 8;
    record.value.i64 = 0;
    record.value.u32 = value;
    return record;
}

TEST(OvaRetVal, DefaultsAreTheHostsEmptyRecord) {
    const OvaRetVal record;
    EXPECT_EQ(record.value.i64, 0);
    EXPECT_EQ(record.status, 6002);
    EXPECT_EQ(record.extra1, -1);
    EXPECT_EQ(record.extra2, 0);
    EXPECT_EQ(record.type, 5);
    EXPECT_EQ(record.StringCapacity(), 0);
}

TEST(OvaRetVal, StringAssignedToNumberGetsItsOwnBlock) {
    OvaRetVal target = NumberRecord(1234);
    {
        OvaRetVal source;
        source.CopyStr("server.example");
        source.status = 0;
        source.extra1 = 3;
        target = source;
        EXPECT_NE(target.value.str, source.value.str);
        std::memset(source.value.str, 'x', 5);  // the source's block is not the target's
    }
    EXPECT_EQ(target.type, OvaTypeString);
    EXPECT_STREQ(target.value.str, "server.example");
    EXPECT_EQ(target.status, 0);
    EXPECT_EQ(target.extra1, 3);
}

TEST(OvaRetVal, NumberAssignedToStringFreesTheBlock) {
    OvaRetVal target;
    target.CopyStr("to be freed");
    const OvaRetVal source = NumberRecord(0xC0A8000A);
    target = source;  // ASan's leak check fails the run if the block is kept
    EXPECT_EQ(target.type, OvaTypeUInt32);
    EXPECT_EQ(target.value.u32, 0xC0A8000Au);
    EXPECT_EQ(target.StringCapacity(), 0);
    EXPECT_EQ(target.extra1, 7);
    EXPECT_EQ(target.extra2, 8);
}

TEST(OvaRetVal, CopyStrOfEmptyTextLeavesNoBlock) {
    for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
        OvaRetVal record;
        record.CopyStr("something");
        record.CopyStr(empty);
        EXPECT_EQ(record.type, OvaTypeString);
        EXPECT_EQ(record.value.str, nullptr);
        EXPECT_EQ(record.StringCapacity(), 0);
    }
}

TEST(OvaRetVal, CopyStrKeepsALargeEnoughBlock) {
    OvaRetVal record;
    record.CopyStr("0123456789");
    ASSERT_EQ(record.StringCapacity(), 10);
    const char* block = record.value.str;
    record.CopyStr("abc");
    EXPECT_EQ(record.value.str, block);
    EXPECT_EQ(record.StringCapacity(), 10);
    EXPECT_STREQ(record.value.str, "abc");
    record.CopyStr("a longer text than ten");
    EXPECT_EQ(record.StringCapacity(), 22);
    EXPECT_STREQ(record.value.str, "a longer text than ten");
}

TEST(OvaRetVal, CopyStrOnANumberRecordDropsTheNumber) {
    OvaRetVal record = NumberRecord(0xDEADBEEF);  // not a block pointer: must not be freed
    record.CopyStr("text");
    EXPECT_EQ(record.type, OvaTypeString);
    EXPECT_STREQ(record.value.str, "text");
    EXPECT_EQ(record.StringCapacity(), 4);
}

TEST(OvaRetVal, SelfAssignmentChangesNothing) {
    OvaRetVal record;
    record.CopyStr("same");
    record.status = 0;
    const char* block = record.value.str;
    OvaRetVal& alias = record;
    record = alias;
    EXPECT_EQ(record.value.str, block);
    EXPECT_STREQ(record.value.str, "same");
    EXPECT_EQ(record.status, 0);
}

TEST(OvaRetVal, CopyConstructionIsDeep) {
    OvaRetVal source;
    source.CopyStr("copied");
    const OvaRetVal copy(source);
    EXPECT_NE(copy.value.str, source.value.str);
    EXPECT_STREQ(copy.value.str, "copied");
    EXPECT_EQ(copy.status, source.status);
}

}  // namespace

#include <gtest/gtest.h>

#include <climits>

#include "ControlText.h"
#include "ModuleTestSupport.h"

namespace {

struct AtoiRow {
    std::string_view text;
    std::int32_t expected;
};

TEST(BoundedAtoi, FollowsAtoiWithinTheWindowAndSaturates) {
    const AtoiRow rows[] = {
        {"512 bytes)", 512},
        {"  -42x", -42},
        {"+7", 7},
        {"\t\n\v\f\r 5", 5},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN},
        {"0000000000000000000042", 42},
    };
    for (const AtoiRow& row : rows) {
        const ftp_test::Window w(row.text);
        EXPECT_EQ(BoundedAtoi(w.data(), w.length()), row.expected) << row.text;
    }
}

TEST(BoundedAtoi, StopsAtTheCount) {
    EXPECT_EQ(BoundedAtoi("1234", 2), 12);
    EXPECT_EQ(BoundedAtoi("-1", 1), 0);
    EXPECT_EQ(BoundedAtoi("7", 0), 0);
    EXPECT_EQ(BoundedAtoi("7", -4), 0);
    EXPECT_EQ(BoundedAtoi(nullptr, 3), 0);
}

}  // namespace

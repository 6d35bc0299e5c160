// The host's value record: what IOvaAttributeSet::GetValue returns.
//
// A string value lives in a "string block": one heap allocation made with
// realloc, holding a signed 32-bit capacity, the characters and a NUL;
// `value.str` points 4 bytes into the block. Host and module release blocks
// with free() on the block start, so both sides must share one C heap.
// An empty string is a null pointer and no block.
#pragma once

#include <cstdint>

#include "OvaExport.h"
#include "OvaStatus.h"

enum OvaType : std::int32_t {
    OvaTypeDouble = 0,
    OvaTypeFloat = 1,
    // 2, 3, 4 and 5 are integer kinds whose low 32 bits are read as they are.
    OvaTypeInt32 = 4,
    OvaTypeUInt32 = 5,
    OvaTypeUInt16 = 6,
    OvaTypeInt16 = 7,
    OvaTypeUInt8 = 8,
    OvaTypeInt8 = 9,
    // 10 is an 8-bit kind read as unsigned.
    OvaTypeString = 11,
};

// Whether a record's double converts to std::int64_t without undefined
// behaviour: inside [-2^63, 2^63), so never NaN or infinite. A reader gives
// 0 for any other double.
constexpr bool OvaDoubleFitsInt64(double value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    return value >= -kTwoTo63 && value < kTwoTo63;
}

union OvaValue {
    double d;
    float f;
    std::int32_t i32;
    std::uint32_t u32;
    std::int64_t i64;
    char* str;
    unsigned char bytes[8];
};
static_assert(sizeof(OvaValue) == 8);

class OVA_SHARED_MAIN_API OvaRetVal {
public:
    OvaValue value;       // 8 bytes
    std::int32_t status;  // 0: usable value; anything else: none
    std::int32_t extra1;  // host field, copied, never interpreted
    std::int32_t extra2;  // host field, copied, never interpreted
    std::int32_t type;    // an OvaType code

    OvaRetVal();
    // Deep copy: the new record gets a string block of its own. (A member-wise
    // copy would share the block and free it twice.)
    OvaRetVal(const OvaRetVal& other);
    OvaRetVal& operator=(const OvaRetVal& other);
    ~OvaRetVal();

    // Makes this a string record holding a copy of `text` (null or "" gives
    // the empty string: no block). Grows the block only when it is too small.
    void CopyStr(const char* text);

    // Capacity of the current string block, 0 without one.
    std::int32_t StringCapacity() const;
};

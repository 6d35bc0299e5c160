// The document export when memory runs out while the document is built: a
// status comes back, no exception reaches the caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "IOvaProtocolDecoder.h"

extern "C" OvaStatus OvaProtocolModuleGetXMLConfig(char*, std::int32_t, std::int32_t*);

namespace {
thread_local bool t_failAllocations = false;
}

// A replacement pair over malloc/free: GCC cannot see that these two belong
// together and would warn on the free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
    if (t_failAllocations) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(ModuleExportsOutOfMemory, DocumentExportReportsOutOfMemory) {
    std::int32_t length = 0;
    ASSERT_EQ(OvaProtocolModuleGetXMLConfig(nullptr, 0, &length), kOvaOk);  // bindings in place
    ASSERT_EQ(length, 283);

    char buffer[300] = "untouched";
    std::int32_t failedLength = -7;
    t_failAllocations = true;
    const OvaStatus status = OvaProtocolModuleGetXMLConfig(buffer, sizeof buffer, &failedLength);
    t_failAllocations = false;
    EXPECT_EQ(status, kOvaOutOfMemory);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(failedLength, -7);

    // Memory back: the same call succeeds again.
    EXPECT_EQ(OvaProtocolModuleGetXMLConfig(buffer, sizeof buffer, &length), kOvaOk);
    EXPECT_EQ(length, 282);
}

}  // namespace

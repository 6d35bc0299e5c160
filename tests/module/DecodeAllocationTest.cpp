// Decode makes no heap allocation of its own. This binary counts the calls of
// the global operator new, and of malloc where AllocationCounter can, made
// while Decode runs; the host fakes here allocate nothing while it runs, so
// that only the module's allocations count.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AllocationCounter.h"
#include "DecodeFTP.h"
#include "ModuleTestSupport.h"

namespace {

class CountingAttributeSet final : public IOvaAttributeSet {
public:
    OvaStatus SetString(std::int32_t, const char*, std::int32_t, std::int32_t,
                        std::int32_t) override {
        return Count();
    }
    OvaStatus SetInt32(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       std::int32_t) override {
        return Count();
    }
    OvaStatus SetUInt16(std::int32_t, std::uint16_t, std::int32_t, std::int32_t,
                        std::int32_t) override {
        return Count();
    }
    OvaStatus SetUInt32(std::int32_t, std::uint32_t, std::int32_t, std::int32_t,
                        std::int32_t) override {
        return Count();
    }
    OvaStatus SetInt64(std::int32_t, std::int64_t, std::int32_t, std::int32_t,
                       std::int32_t) override {
        return Count();
    }
    OvaRetVal GetValue(std::int32_t, std::int32_t, std::int32_t) override {
        ++calls;
        OvaRetVal record;
        record.status = kOvaOk;
        record.type = OvaTypeDouble;
        record.value.d = 3232235530.0;
        return record;
    }
    int calls = 0;

private:
    OvaStatus Count() {
        ++calls;
        return kOvaOk;
    }
};

TEST(DecodeAllocation, TheCounterSeesAllocations) {
    const std::uint64_t before = ova_test::AllocationCount();
    auto* probe = new std::string(100, 'x');
    const std::uint64_t allocations = ova_test::AllocationCount() - before;
    delete probe;
    EXPECT_GE(allocations, 1u);
}

TEST(DecodeAllocation, TheCounterSeesMallocWhereItCountsIt) {
    if (!ova_test::CountsMalloc()) {
        GTEST_SKIP() << "only operator new is counted in this build";
    }
    const std::uint64_t before = ova_test::AllocationCount();
    void* volatile block = std::malloc(24);
    const std::uint64_t allocations = ova_test::AllocationCount() - before;
    std::free(block);
    EXPECT_EQ(allocations, 1u);
}

TEST(DecodeAllocation, NoHeapAllocationOnAnyPath) {
    ftp_test::ResolveKnownIds();
    IOvaProtocolDecoder* decoder = CreateDecoder();
    const char* lines[] = {
        "RETR my report 2026.txt\r\n",
        "STOR upload.bin\r\n",
        "150 Opening data connection for a.txt (512 bytes)\r\n",
        "PORT 192,168,0,10,4,1\r\n",
        "227 Entering Passive Mode (192,168,0,1,19,137)\r\n",
        "226 Transfer complete\r\n",
        "XYZ\r\n",
    };
    for (const char* line : lines) {
        ova_test::FakeMessageBuffer buffer;
        buffer.Show(line, static_cast<std::int32_t>(std::strlen(line)));
        CountingAttributeSet attributes;
        OvaDecodeInfo info = ova_test::MakeDecodeInfo(-1, 0xC0A80001);
        const std::uint64_t before = ova_test::AllocationCount();
        const OvaStatus status =
            decoder->Decode(&buffer, &attributes, &info, ova_test::AnyLayerContext());
        const std::uint64_t allocations = ova_test::AllocationCount() - before;
        EXPECT_EQ(status, kOvaOk) << line;
        EXPECT_EQ(allocations, 0u) << line;
        EXPECT_GE(attributes.calls, 1) << line;
    }
    decoder->Release();
}

}  // namespace

// The libFuzzer entry of one target, chosen by OVA_FUZZ_TARGET at build time.
#include <cstddef>
#include <cstdint>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ova_fuzz::OVA_FUZZ_TARGET(data, size);
}

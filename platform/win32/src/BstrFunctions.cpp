// BSTR texts as COM lays them out: a 32-bit byte length, the code units, and a
// NUL code unit that the length does not count. The BSTR points at the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "OvaWin32Subset.h"

namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);

std::uint32_t* PrefixOf(BSTR text) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefixBytes);
}

}  // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    constexpr UINT kMaxLength =
        (std::numeric_limits<std::uint32_t>::max() - kPrefixBytes) / sizeof(OLECHAR) - 1;
    if (length > kMaxLength) return nullptr;
    const std::size_t textBytes = std::size_t{length} * sizeof(OLECHAR);
    auto* block = static_cast<char*>(std::malloc(kPrefixBytes + textBytes + sizeof(OLECHAR)));
    if (block == nullptr) return nullptr;
    const auto byteLength = static_cast<std::uint32_t>(textBytes);
    std::memcpy(block, &byteLength, kPrefixBytes);
    auto* result = reinterpret_cast<BSTR>(block + kPrefixBytes);
    if (text != nullptr) {
        std::memcpy(result, text, textBytes);
    } else {
        std::memset(result, 0, textBytes);
    }
    result[length] = u'\0';
    return result;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) return nullptr;
    UINT length = 0;
    while (text[length] != u'\0') ++length;
    return SysAllocStringLen(text, length);
}

UINT SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    std::uint32_t byteLength = 0;
    std::memcpy(&byteLength, PrefixOf(text), kPrefixBytes);
    return byteLength / sizeof(OLECHAR);
}

void SysFreeString(BSTR text) {
    if (text != nullptr) std::free(PrefixOf(text));
}
}

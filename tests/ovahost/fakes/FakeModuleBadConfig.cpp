// A module whose configuration document is not XML: hosts must refuse it.
#include <cstring>

#include "IOvaProtocolDecoder.h"

namespace {
constexpr const char kDocument[] = "<?xml version=\"1.0\"?>\n<Ovela:ProtocolDecoder Name=\"FTP\"\n";
}

extern "C" __attribute__((visibility("default"))) OvaStatus OvaProtocolModuleGetDecoder(
    std::int32_t, IOvaProtocolDecoder** decoder) {
    if (decoder == nullptr) return kOvaPointer;
    *decoder = nullptr;
    return kOvaOutOfMemory;
}

extern "C" __attribute__((visibility("default"))) OvaStatus OvaProtocolModuleGetXMLConfig(
    char* buffer, std::int32_t size, std::int32_t* length) {
    const auto n = static_cast<std::int32_t>(sizeof kDocument - 1);
    if (buffer == nullptr || size == 0) {
        if (length != nullptr) *length = n + 1;
        return kOvaOk;
    }
    const std::int32_t copy = n < size - 1 ? n : size - 1;
    std::memcpy(buffer, kDocument, static_cast<std::size_t>(copy));
    buffer[copy] = '\0';
    if (length != nullptr) *length = n;
    return kOvaOk;
}

// A module that exports only its configuration document: hosts must refuse it.
#include "IOvaProtocolDecoder.h"

extern "C" __attribute__((visibility("default"))) OvaStatus OvaProtocolModuleGetXMLConfig(
    char* buffer, std::int32_t size, std::int32_t* length) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if (length != nullptr) *length = 1;
    return kOvaOk;
}

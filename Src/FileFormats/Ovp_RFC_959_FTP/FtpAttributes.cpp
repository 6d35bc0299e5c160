#include "FtpAttributes.h"

#include "OvaStatus.h"

std::int32_t AttributeRegistry::RegisterAttribute(const char* name, std::atomic<std::int32_t>* id) {
    if (name != nullptr && id != nullptr) entries_.try_emplace(name, id);
    return kOvaUnresolvedId;
}

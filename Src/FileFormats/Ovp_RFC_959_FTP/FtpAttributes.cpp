#include "FtpAttributes.h"

#include <cstring>

#include "OvaStatus.h"

bool AttributeRegistry::ByteLess::operator()(const std::string& a, const std::string& b) const {
    // memcmp compares as unsigned bytes; a prefix sorts before the longer name.
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    const int order = std::memcmp(a.data(), b.data(), common);
    return order != 0 ? order < 0 : a.size() < b.size();
}

std::int32_t AttributeRegistry::RegisterAttribute(const char* name,
                                                  std::atomic<std::int32_t>* id) {
    if (name != nullptr && id != nullptr) entries_.try_emplace(name, id);
    return kOvaUnresolvedId;
}

#include "hostobjects/DecoderSite.h"

namespace ovahost {

OvaStatus DecoderSite::GetAttributeId(char* name, std::int32_t* id) {
    if (name == nullptr || id == nullptr) return kOvaPointer;
    if (name[0] == '\0') return kOvaInvalidArg;
    *id = IdOf(name);
    return kOvaOk;
}

std::int32_t DecoderSite::IdOf(const std::string& name) {
    const auto [it, inserted] =
        ids_.try_emplace(name, kFirstId + static_cast<std::int32_t>(names_.size()));
    if (inserted) {
        names_.push_back(name);
        byId_.push_back(&names_.back());
    }
    return it->second;
}

}  // namespace ovahost

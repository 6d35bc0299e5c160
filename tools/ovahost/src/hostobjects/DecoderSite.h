// The host's site: gives every attribute name a number, the same name always
// the same number, and answers the way back from number to name.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "OvaHostInterfaces.h"

namespace ovahost {

class DecoderSite final : public IOvaDecoderSite {
public:
    // Numbers start here, away from 0 and -1, so that a module that mixes up
    // ids with indexes or with "unresolved" shows it.
    static constexpr std::int32_t kFirstId = 1;

    OvaStatus GetAttributeId(char* name, std::int32_t* id) override;

    // The number of `name`, giving it one when it has none yet.
    std::int32_t IdOf(const std::string& name);
    // Null for a number this site never gave. The name stays where it is for
    // the site's lifetime, so callers may keep views of it. Inline: the
    // driver asks it for every attribute of every message.
    const std::string* NameOf(std::int32_t id) const {
        if (id < kFirstId) return nullptr;
        const auto index = static_cast<std::size_t>(id - kFirstId);
        return index < byId_.size() ? byId_[index] : nullptr;
    }

private:
    std::map<std::string, std::int32_t> ids_;
    std::deque<std::string> names_;  // names_[id - kFirstId]; a deque does not move them
    // &names_[id - kFirstId]: one load, where a deque's index takes a division and two.
    std::vector<const std::string*> byId_;
};

}  // namespace ovahost

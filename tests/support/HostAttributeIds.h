// The numbers a test host gives the attributes the module asks for
// (OvaFtpModuleFacts.h): 101 upwards, in the order of kFtpModuleAttributes.
// For tests that resolve the module's ids and read its writes.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <string>

#include "OvaFtpModuleFacts.h"

namespace ova_test {

enum HostAttributeId : std::int32_t {
    kFtpEvent = 101,
    kProtIndication,
    kFileName,
    kContentLength,
    kMobileAddr,
    kMobilePort,
    kServerAddr,
    kServerPort,
    kNewTaskSessionId,
    kPasvTaskSessionId,
    kIpDestAddress,
};
static_assert(kIpDestAddress - kFtpEvent + 1 == std::size(kFtpModuleAttributes));

// What a RecordingSite answers GetAttributeId with.
inline std::map<std::string, std::int32_t> HostIds() {
    std::map<std::string, std::int32_t> ids;
    std::int32_t id = kFtpEvent;
    for (std::string_view name : kFtpModuleAttributes) ids.emplace(name, id++);
    return ids;
}
inline const std::map<std::string, std::int32_t> kHostIds = HostIds();

}  // namespace ova_test

// The module-wide registry that ties each attribute name (OvaFtpModuleFacts.h)
// to the variable holding its host-assigned id.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "OvaFtpModuleFacts.h"

// Name -> id variable, in ascending unsigned-byte order of the names (the
// order of std::string). Filled during static initialisation; read by
// Initialise.
class AttributeRegistry {
public:
    using Entries = std::map<std::string, std::atomic<std::int32_t>*>;

    // Adds (name, id) unless the name is already held, in which case the
    // earlier entry stays. Always returns -1, the initial value of an id:
    //   std::atomic<int32_t> g_id{registry.RegisterAttribute("NAME", &g_id)};
    std::int32_t RegisterAttribute(const char* name, std::atomic<std::int32_t>* id);

    const Entries& entries() const { return entries_; }

private:
    Entries entries_;
};

// The module's registry (defined in ModuleObjects.cpp).
extern AttributeRegistry g_attributeRegistry;

// Attribute ids: -1 until Initialise resolves them. Initialise may run on one
// thread while another decodes, hence atomics; no ordering with other data
// is needed, so every access is relaxed.
extern std::atomic<std::int32_t> g_idFtpEvent;
extern std::atomic<std::int32_t> g_idInternetProtIndication;
extern std::atomic<std::int32_t> g_idFtpFileName;
extern std::atomic<std::int32_t> g_idFtpContentLength;
extern std::atomic<std::int32_t> g_idMobileAddr;
extern std::atomic<std::int32_t> g_idMobilePort;
extern std::atomic<std::int32_t> g_idServerAddr;
extern std::atomic<std::int32_t> g_idServerPort;
extern std::atomic<std::int32_t> g_idNewTaskSessionId;
extern std::atomic<std::int32_t> g_idPasvTaskSessionId;
extern std::atomic<std::int32_t> g_idIpDestAddress;

inline std::int32_t IdOf(const std::atomic<std::int32_t>& id) {
    return id.load(std::memory_order_relaxed);
}

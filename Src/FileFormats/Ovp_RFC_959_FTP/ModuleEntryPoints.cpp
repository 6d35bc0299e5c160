// The module's two exports. The host finds them by these plain names; the
// export list (Ovp_RFC_959_FTP.map, Ovp_RFC_959_FTP.def) keeps everything else
// out of the library's symbol table.
#include <cstdint>
#include <new>

#include "DecodeFTP.h"
#include "IOvaProtocolDecoder.h"
#include "ModuleApp.h"
#include "ModuleDescriptor.h"

// The first argument means something to the host only.
extern "C" OVA_PROTOCOL_MODULE_API OvaStatus
OvaProtocolModuleGetDecoder(std::int32_t /*reserved*/, IOvaProtocolDecoder** decoder) {
    g_moduleApp.EnsureInitialised();
    if (decoder == nullptr) {
        return kOvaPointer;
    }
    IOvaProtocolDecoder* created = CreateDecoder();
    if (created == nullptr) {
        return kOvaOutOfMemory;
    }
    *decoder = created;
    return kOvaOk;
}

extern "C" OVA_PROTOCOL_MODULE_API OvaStatus OvaProtocolModuleGetXMLConfig(char* buffer,
                                                                           std::int32_t size,
                                                                           std::int32_t* length) {
    g_moduleApp.EnsureInitialised();
    // The document is built in memory; running out of it is reported as a
    // status, since a C++ exception must not unwind into the host's frames.
    try {
        g_moduleApp.EnsureDefaultBindings(g_moduleDescriptor);
        return g_moduleDescriptor.GetXMLConfig(buffer, size, length, nullptr);
    } catch (const std::bad_alloc&) {
        return kOvaOutOfMemory;
    }
}

// The module descriptor: who the decoder is and where the host should use it.
// The configuration document that the host asks for is written from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OvaStatus.h"

// One place where the host applies the decoder, here a TCP port.
struct ProtocolBinding {
    std::uint32_t value = 0;
    std::string host;
    std::string type;
    std::string name;  // may be empty: the document then leaves out its Name attribute
};

class ModuleDescriptor {
public:
    // version: major in the upper 16 bits, minor in the lower 16 (0x10000 is 1.0).
    ModuleDescriptor(const char* family, const char* number, const char* name,
                     std::uint32_t version, const char* vendor);

    void AddBinding(std::uint32_t value, const char* host, const char* type, const char* name);

    // Writes the configuration document. With a buffer and a size above 0:
    // copies at most size - 1 characters and a NUL, and stores the whole
    // document's length in *length. Without a buffer, or with a size of 0 or
    // less: leaves the buffer alone and stores the size needed, NUL included.
    // `extra` (may be null) is inserted verbatim after the decoder's opening
    // tag. Always returns 0.
    OvaStatus GetXMLConfig(char* buffer, std::int32_t size, std::int32_t* length,
                           const char* extra) const;

    // The document itself, as GetXMLConfig copies it.
    std::string BuildXMLConfig(const char* extra) const;

    std::string family;
    std::string number;
    std::string name;
    std::uint32_t version;
    std::string vendor;
    std::vector<ProtocolBinding> bindings;
};

// The module's descriptor, defined with the other module-wide objects in
// ModuleObjects.cpp.
extern ModuleDescriptor g_moduleDescriptor;

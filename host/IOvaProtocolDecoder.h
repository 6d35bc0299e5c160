// The decoder interface that a protocol module hands to the host, and the two
// plain exports through which the host reaches a module.
#pragma once

#include <cstdint>

#include "OvaDecodeInfo.h"
#include "OvaExport.h"
#include "OvaHostInterfaces.h"
#include "OvaStatus.h"

// The host's own object passed as the last argument of Decode and Display;
// modules require it to be non-null and use it for nothing else.
struct OvaLayerContext;

// Nine slots, no virtual destructor: the host ends a decoder with Release.
class IOvaProtocolDecoder {
public:
    virtual OvaStatus Initialise(IOvaDecoderSite* site) = 0;      // 1
    virtual OvaStatus Terminate() = 0;                            // 2
    virtual OvaStatus Reserved3(std::int32_t, std::int32_t) = 0;  // 3
    virtual OvaStatus Reserved4(std::int32_t) = 0;                // 4
    virtual OvaStatus Decode(IOvaMessageBuffer* buffer, IOvaAttributeSet* attributes,
                             OvaDecodeInfo* info, OvaLayerContext* context) = 0;              // 5
    virtual OvaStatus Reserved6(std::int32_t, std::int32_t, std::int32_t, std::int32_t) = 0;  // 6
    virtual OvaStatus Display(IOvaMessageBuffer* buffer, IOvaDisplaySink* sink, OvaDecodeInfo* info,
                              OvaLayerContext* context) = 0;                                  // 7
    virtual OvaStatus Reserved8(std::int32_t, std::int32_t, std::int32_t, std::int32_t) = 0;  // 8
    virtual void Release() = 0;                                                               // 9

protected:
    ~IOvaProtocolDecoder() = default;
};

extern "C" {
// Creates a new decoder into *decoder. `reserved` is ignored.
using OvaProtocolModuleGetDecoderFn = OvaStatus (*)(std::int32_t reserved,
                                                    IOvaProtocolDecoder** decoder);
// Writes the configuration document into buffer[0, size) or, without a
// buffer, stores the size needed (NUL included) in *length. Always 0.
using OvaProtocolModuleGetXMLConfigFn = OvaStatus (*)(char* buffer, std::int32_t size,
                                                      std::int32_t* length);
}

inline constexpr const char* kOvaGetDecoderExport = "OvaProtocolModuleGetDecoder";
inline constexpr const char* kOvaGetXMLConfigExport = "OvaProtocolModuleGetXMLConfig";

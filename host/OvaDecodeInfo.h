// The host's description of the layer being decoded, handed to Decode and
// Display. The host lays it out, so every field's offset is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

struct OvaHostObject;  // opaque to protocol modules

struct OvaDecodeInfo {
    std::int32_t version;         // must be 1
    std::uint32_t hostField04;    // not used by modules
    std::int32_t layerLength;     // bytes from the read position; -1: rest of the message
    std::uint32_t hostField0C;    // not used by modules
    std::uint32_t hostField10;    // not used by modules
    std::uint32_t hostField14;    // not used by modules
    OvaHostObject* hostObject;    // not used by modules
    std::uint32_t sourceAddress;  // IPv4, first dotted number most significant
    std::uint16_t sourcePort;
    std::uint16_t alignment;
    std::uint32_t destinationAddress;  // IPv4 address the message was sent to
    std::uint16_t destinationPort;
};

inline constexpr std::int32_t kOvaDecodeInfoVersion = 1;
inline constexpr std::int32_t kOvaRestOfMessage = -1;

static_assert(offsetof(OvaDecodeInfo, version) == 0x00);
static_assert(offsetof(OvaDecodeInfo, layerLength) == 0x08);
static_assert(offsetof(OvaDecodeInfo, hostObject) == 0x18);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(OvaDecodeInfo, sourceAddress) == 0x1C);
static_assert(offsetof(OvaDecodeInfo, sourcePort) == 0x20);
static_assert(offsetof(OvaDecodeInfo, destinationAddress) == 0x24);
static_assert(offsetof(OvaDecodeInfo, destinationPort) == 0x28);
#else
// The host object pointer is 8 bytes wide: everything after it moves by 4.
static_assert(offsetof(OvaDecodeInfo, sourceAddress) == 0x20);
static_assert(offsetof(OvaDecodeInfo, sourcePort) == 0x24);
static_assert(offsetof(OvaDecodeInfo, destinationAddress) == 0x28);
static_assert(offsetof(OvaDecodeInfo, destinationPort) == 0x2C);
#endif

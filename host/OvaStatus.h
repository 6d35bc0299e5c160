// Status codes that cross the module boundary: 32-bit results in the HRESULT
// convention. They are plain int32_t on every platform (never `long`, which is
// 64 bits wide on LP64 Linux), so a host compiled for either platform agrees
// with the module on their width.
#pragma once

#include <cstdint>

using OvaStatus = std::int32_t;

inline constexpr OvaStatus kOvaOk = 0;                                                // S_OK
inline constexpr OvaStatus kOvaFalse = 1;                                             // S_FALSE
inline constexpr OvaStatus kOvaNotImplemented = static_cast<OvaStatus>(0x80004001u);  // E_NOTIMPL
inline constexpr OvaStatus kOvaPointer = static_cast<OvaStatus>(0x80004003u);         // E_POINTER
inline constexpr OvaStatus kOvaFail = static_cast<OvaStatus>(0x80004005u);            // E_FAIL
inline constexpr OvaStatus kOvaOutOfMemory = static_cast<OvaStatus>(0x8007000Eu);  // E_OUTOFMEMORY
inline constexpr OvaStatus kOvaInvalidArg = static_cast<OvaStatus>(0x80070057u);   // E_INVALIDARG

// An attribute id that no site has resolved yet.
inline constexpr std::int32_t kOvaUnresolvedId = -1;

// `OvaRetVal::status` of a record that holds no value.
inline constexpr std::int32_t kOvaStatusNoValue = 6002;

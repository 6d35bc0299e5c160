// The module's one logger, bound to the module's category of the host's
// logging service. Defined with the other module-wide objects, after the
// attribute registry, so that it is built last and destroyed first.
#pragma once

#include <cstdint>

#include "COvuLoggerOvaLogging.h"

// The level of the line that a successful Decode writes.
inline constexpr std::int32_t kDecodeSuccessLogLevel = 20000;

extern COvuLoggerOvaLogging g_moduleLogger;

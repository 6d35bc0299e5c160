// The one place that chooses the platform layer. On Windows the module uses
// the real Win32 and COM; elsewhere our own subset (libOvaWin32) stands in for
// exactly what the module and its logger call.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: ole2.h builds on its declarations.
// clang-format off
#include <windows.h>
#include <ole2.h>
// clang-format on
#else
#include "OvaWin32Subset.h"
#endif

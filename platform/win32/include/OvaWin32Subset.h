// The Win32 subset for platforms without Windows: the string operations the
// module uses. Same names, arguments and results as Win32.
#pragma once

#if defined(OVA_WIN32_BUILD)
#define OVA_WIN32_API __attribute__((visibility("default")))
#else
#define OVA_WIN32_API __attribute__((visibility("default")))
#endif

extern "C" {

// Copies at most maxLength - 1 characters of `source` and a NUL into `dest`;
// returns dest, or null when maxLength is 0 or less (nothing written).
OVA_WIN32_API char* lstrcpynA(char* dest, const char* source, int maxLength);
// Length of a NUL-terminated text; 0 for a null pointer.
OVA_WIN32_API int lstrlenA(const char* text);
// Copies `source` with its NUL into `dest`; returns dest (null for null args).
OVA_WIN32_API char* lstrcpyA(char* dest, const char* source);
}

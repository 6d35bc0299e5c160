// Counts the heap allocations of a program: AllocationCounter.cpp replaces
// the global operator new, in every form, and operator delete; with the GNU C
// library and no sanitizer it also replaces malloc, calloc and realloc. A
// program that wants the count compiles that file in; the replacement then
// holds for the whole program, its loaded modules included.
#pragma once

#include <cstdint>

namespace ova_test {

// Calls of operator new, and of malloc, calloc and realloc where
// CountsMalloc(), since the program started, on every thread. A difference
// of two readings on one thread counts what ran between them.
std::uint64_t AllocationCount();

// Whether the C allocation functions are counted too. Not under a sanitizer,
// whose runtime owns them, and not without the GNU C library, whose
// __libc_malloc family the replacements forward to.
bool CountsMalloc();

}  // namespace ova_test

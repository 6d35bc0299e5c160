// Counts the heap allocations of a program: AllocationCounter.cpp replaces
// the global operator new, in every form, and operator delete. A program that
// wants the count compiles that file in; the replacement then holds for the
// whole program, its loaded modules included.
#pragma once

#include <cstdint>

namespace ova_test {

// Calls of operator new since the program started, on every thread. A
// difference of two readings on one thread counts what ran between them.
std::uint64_t AllocationCount();

}  // namespace ova_test

#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define OVA_SANITIZER_OWNS_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVA_SANITIZER_OWNS_MALLOC 1
#endif
#if defined(__GLIBC__) && !defined(OVA_SANITIZER_OWNS_MALLOC)
#define OVA_COUNT_MALLOC 1
#endif

namespace {

// Process-wide by nature: the replaced allocation functions are.
std::atomic<std::uint64_t> g_allocations{0};

void Count() { g_allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

#if defined(OVA_COUNT_MALLOC)
// glibc's own allocator under its second names. Replacing malloc, calloc and
// realloc in the executable replaces them for every library of the process;
// free, memalign and the rest stay glibc's, which is the same heap.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

extern "C" void* malloc(std::size_t size) noexcept {
    Count();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    Count();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size) noexcept {
    Count();
    return __libc_realloc(block, size);
}

namespace {
void* RawAllocate(std::size_t size) { return __libc_malloc(size); }
}  // namespace
#else
namespace {
void* RawAllocate(std::size_t size) { return std::malloc(size); }
}  // namespace
#endif

namespace {

void* CountedAllocate(std::size_t size) noexcept {
    Count();
    return RawAllocate(size == 0 ? 1 : size);
}

}  // namespace

std::uint64_t ova_test::AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

bool ova_test::CountsMalloc() {
#if defined(OVA_COUNT_MALLOC)
    return true;
#else
    return false;
#endif
}

void* operator new(std::size_t size) {
    if (void* block = CountedAllocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

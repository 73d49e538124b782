#pragma once
// Counting replacements of the global allocation functions, for benchmarks
// that show a path allocates nothing. Include it in exactly one file of a
// benchmark program: it defines the program's operator new and delete.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vd_testsupport {

inline std::atomic<std::size_t> allocations{0};

}  // namespace vd_testsupport

// GCC takes the malloc/free pairing inside them for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    vd_testsupport::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

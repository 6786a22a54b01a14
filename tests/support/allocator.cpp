// The program's own operator new and delete, in all their forms, over the C
// heap, counting and failing as allocator.hpp says.
#include "allocator.hpp"

#include <cstdlib>
#include <new>

// operator delete below frees what operator new took from the C heap; GCC
// sees only the names once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace test::allocator {

// The forms of operator new end in allocate, which counts the attempt, asks should_fail whether to
// refuse it and takes aligned memory from the C heap; the forms of operator delete end in release,
// which gives the memory back. A failure travels as a null pointer, which the throwing forms turn
// into std::bad_alloc and the nothrow forms hand to the caller. The counters are atomic because
// allocations may come from several threads at once.
std::atomic<long> failing_in{-1};
std::atomic<long> live{0};
std::atomic<std::size_t> asked{0};
std::atomic<long> tried{0};

}  // namespace test::allocator

namespace {

using namespace test::allocator;

// Compare-and-swap lets one thread take each step of the countdown; a lost race reloads n and
// tries again. From 2, two calls return false and leave 0, which then stays, so later calls return
// true.
bool should_fail() {
    long n = failing_in.load();
    while (n >= 0) {
        if (n == 0) return true;
        if (failing_in.compare_exchange_weak(n, n - 1)) return false;
    }
    return false;
}

void* allocate(std::size_t size, std::size_t alignment) {
    ++tried;
    if (should_fail()) return nullptr;
    // Counted before a size of 0 becomes 1, and not for an allocation refused above.
    asked += size;
    if (size == 0) size = 1;
    void* p = nullptr;
#if defined(_WIN32)
    p = _aligned_malloc(size, alignment);
#else
    // posix_memalign rejects alignments below a pointer's size, so 4 becomes 8 on a 64-bit system.
    if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0) {
        p = nullptr;
    }
#endif
    if (p != nullptr) ++live;
    return p;
}

void release(void* p) {
    // Deleting null is legal and was never counted in live.
    if (p == nullptr) return;
    --live;
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

constexpr std::size_t PLAIN = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

void* operator new(std::size_t size) {
    void* p = allocate(size, PLAIN);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, PLAIN);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, PLAIN);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    void* p = allocate(size, static_cast<std::size_t>(alignment));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

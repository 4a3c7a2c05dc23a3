// POSIX half of pages.hpp: anonymous mappings, grown with mremap where
// NewAlarmIntakeFeatures.cmake finds it.

#include "support/pages.hpp"

#include "support/thread_sanitizer.hpp"

#include <cstring>
#include <new>

#include <sys/mman.h>

namespace support::pages {
namespace {

void advise(char* data, std::size_t capacity) {
#if SUPPORT_HAVE_HUGE_PAGES
    // Transparent huge pages cut the page faults of a large capture by 512;
    // below 2 MiB they cannot apply.
    constexpr std::size_t huge_page = 2 * 1024 * 1024;
    if (capacity >= huge_page) ::madvise(data, capacity, MADV_HUGEPAGE);
#else
    (void)data;
    (void)capacity;
#endif
}

}  // namespace

char* allocate(std::size_t capacity) {
    void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    advise(static_cast<char*>(data), capacity);
    return static_cast<char*>(data);
}

char* grow(char* data, std::size_t old_capacity, std::size_t new_capacity) {
// ThreadSanitizer follows mmap and munmap but not mremap: pages moved behind
// its back keep another thread's history there and read as a data race.
#if SUPPORT_HAVE_MREMAP && !defined(SUPPORT_THREAD_SANITIZER)
    // The kernel moves the page tables, never the bytes.
    void* moved = ::mremap(data, old_capacity, new_capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    advise(static_cast<char*>(moved), new_capacity);
    return static_cast<char*>(moved);
#else
    char* fresh = allocate(new_capacity);
    std::memcpy(fresh, data, old_capacity);
    release(data, old_capacity);
    return fresh;
#endif
}

void discard(char* data, std::size_t length) noexcept {
#ifdef MADV_DONTNEED
    ::madvise(data, length, MADV_DONTNEED);
#else
    // Without it the pages stay until release(); nothing is lost but memory.
    (void)data;
    (void)length;
#endif
}

void release(char* data, std::size_t capacity) noexcept {
    ::munmap(data, capacity);
}

}  // namespace support::pages

// Win32 half of pages.hpp: a large address range reserved up front and committed as it fills.

#include "support/pages.hpp"

#include "support/win32.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace support::pages {
namespace {

// Reserving costs address space only, of which a 64-bit process has plenty;
// a capture that outgrows its range moves once into a range four times larger.
constexpr std::size_t first_reservation = std::size_t{4} << 30;

char* commit(char* data, std::size_t capacity) {
    if (::VirtualAlloc(data, capacity, MEM_COMMIT, PAGE_READWRITE) == nullptr) throw std::bad_alloc();
    return data;
}

char* reserve(std::size_t capacity) {
    void* data = ::VirtualAlloc(nullptr, capacity, MEM_RESERVE, PAGE_NOACCESS);
    if (data == nullptr) throw std::bad_alloc();
    return static_cast<char*>(data);
}

}  // namespace

char* allocate(std::size_t capacity) {
    char* data = reserve(std::max(capacity, first_reservation));
    try {
        return commit(data, capacity);
    } catch (...) {
        ::VirtualFree(data, 0, MEM_RELEASE);
        throw;
    }
}

char* grow(char* data, std::size_t old_capacity, std::size_t new_capacity) {
    MEMORY_BASIC_INFORMATION tail{};
    const bool reserved_after = ::VirtualQuery(data + old_capacity, &tail, sizeof tail) == sizeof tail &&
                                tail.AllocationBase == data && tail.State == MEM_RESERVE &&
                                tail.RegionSize >= new_capacity - old_capacity;
    if (reserved_after) return commit(data, new_capacity);
    char* fresh = reserve(std::max(new_capacity * 4, first_reservation));
    try {
        commit(fresh, new_capacity);
    } catch (...) {
        ::VirtualFree(fresh, 0, MEM_RELEASE);
        throw;
    }
    std::memcpy(fresh, data, old_capacity);
    release(data, old_capacity);
    return fresh;
}

// Decommitted pages stay reserved, so release() frees the range as a whole.
void discard(char* data, std::size_t length) noexcept {
    ::VirtualFree(data, length, MEM_DECOMMIT);
}

void release(char* data, std::size_t) noexcept {
    ::VirtualFree(data, 0, MEM_RELEASE);
}

}  // namespace support::pages

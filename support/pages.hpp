#pragma once

// The platform seam of Bytes: page-granular memory from the system.
// pages_posix.cpp and pages_win32.cpp implement it; allocate() and grow()
// throw std::bad_alloc.

#include <cstddef>

namespace support::pages {

// At least `capacity` bytes of zeroed, writable memory.
char* allocate(std::size_t capacity);

// Grows `data` from `old_capacity` to `new_capacity`, keeping its content;
// may move it, but without copying where the system can avoid it.
char* grow(char* data, std::size_t old_capacity, std::size_t new_capacity);

// Hands the `length` bytes at `data`, whole pages inside memory from
// allocate() or grow(), back to the system. Their content is lost, and they
// must not be touched again; release() still takes the whole buffer.
void discard(char* data, std::size_t length) noexcept;

// Returns memory from allocate() or grow().
void release(char* data, std::size_t capacity) noexcept;

}  // namespace support::pages

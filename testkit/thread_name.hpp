#pragma once

// Naming the calling thread after its test, for debuggers. thread_name_posix.cpp
// and thread_name_win32.cpp implement the seam.

#include <string_view>

namespace testkit {

// Names the calling thread `name` for debuggers and system tools, cut to the
// length the system takes (15 bytes on Linux). Failure is ignored: the name is
// a courtesy. Thread-safe.
void set_current_thread_name(std::string_view name) noexcept;

}  // namespace testkit

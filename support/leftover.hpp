#pragma once

// Leftover: a process that a child started and that was still running when
// the child's run was over. Shared by command.hpp and its platform seam.

#include <cstdint>
#include <string>

namespace support {

// Its id and, where the system tells, its program's name (else a
// description of what was ended).
struct Leftover {
    std::int64_t pid = 0;
    std::string name;
};

}  // namespace support

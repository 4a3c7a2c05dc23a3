#pragma once

// How many processors a run may use. A platform seam (processors_posix.cpp,
// processors_win32.cpp) beside a pure reading of a CPU quota.

#include <optional>
#include <string_view>

namespace testkit {

// How many tests may usefully run at once by default: the processors this
// process may run on (its affinity mask; on Windows, its processor group's
// affinity) and, under a CPU quota (cgroup v2 cpu.max, as containers set),
// that quota rounded up, whichever is less. 0 when nothing can be told.
// Reads the calling thread's affinity. Never throws.
unsigned available_processors() noexcept;

// The processors a cgroup v2 cpu.max text ("QUOTA PERIOD", microseconds)
// allows, rounded up: "150000 100000" allows 2. No value for "max PERIOD"
// (no quota) or text that is not of that form. Pure.
std::optional<unsigned> cpu_quota(std::string_view cpu_max);

}  // namespace testkit

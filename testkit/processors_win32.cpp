// Win32 half of processors.hpp: the processors of this process's affinity within its group.

#include "testkit/processors.hpp"

#include "support/win32.hpp"

#include <bit>
#include <cstdint>
#include <thread>

namespace testkit {

unsigned available_processors() noexcept {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(process)));
    }
    return std::thread::hardware_concurrency();
}

}  // namespace testkit

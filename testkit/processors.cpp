// What of processors.hpp needs no system call: a cgroup v2 cpu.max read as a
// processor count. What the system says is in processors_posix.cpp and processors_win32.cpp.

#include "testkit/processors.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace testkit {
namespace {

std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<unsigned> cpu_quota(std::string_view cpu_max) {
    while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) cpu_max.remove_suffix(1);
    const auto space = cpu_max.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = whole_number(cpu_max.substr(0, space));
    const auto period = whole_number(cpu_max.substr(space + 1));
    if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
    const std::uint64_t processors = (*quota + *period - 1) / *period;
    return static_cast<unsigned>(std::min<std::uint64_t>(processors, 1u << 20));
}

}  // namespace testkit

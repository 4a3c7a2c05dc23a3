// windows_upcase against the system's own upper-casing, on every UTF-16 code
// unit.

#include "support/win32.hpp"
#include "support/windows_case.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(WindowsUpcase, AgreesWithTheSystemOnEveryCodeUnit) {
    using Upcase = WCHAR(WINAPI*)(WCHAR);
    // ntdll.dll is loaded in every Win32 process, so its handle is simply looked up and needs no
    // release.
    const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar");
    ASSERT_NE(found, nullptr);
    // Going through void (*)() keeps compilers from warning about a cast between unrelated
    // function types.
    const auto system_upcase = reinterpret_cast<Upcase>(reinterpret_cast<void (*)()>(found));
    std::vector<std::string> differences;
    // The counter is wider than 16 bits because a 16-bit one would wrap after 0xFFFF and never end
    // the loop.
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        const auto ours = support::windows_upcase(static_cast<char16_t>(unit));
        const auto theirs = system_upcase(static_cast<WCHAR>(unit));
        if (ours != theirs) {
            char line[64];
            std::snprintf(line, sizeof line, "U+%04X: ours U+%04X, system U+%04X", unit, static_cast<unsigned>(ours),
                          static_cast<unsigned>(theirs));
            differences.emplace_back(line);
        }
    }
    // Comparing the whole list makes one failure show every differing unit.
    EXPECT_EQ(differences, std::vector<std::string>{});
}

}  // namespace

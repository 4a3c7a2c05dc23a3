// The Win32 helpers of win32.hpp against the system: extended_path reads a
// path as GetFullPathNameW does.

#include "support/win32.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ExtendedPath, ReadsAPathAsTheSystemReadsItPlain) {
    const auto prefixed = [](const std::wstring& full) {
        return full.starts_with(LR"(\\)") ? LR"(\\?\UNC\)" + full.substr(2) : LR"(\\?\)" + full;
    };
    for (const std::wstring path :
         {LR"(C:\x\.\y\..\z)", L"c:/x//y/", LR"(C:\x.\y. .)", LR"(C:\x \y\..)", LR"(C:\x..\y)", LR"(C:\x\ .)",
          LR"(\\srv\share\..\x)", L"//srv/share/dir/f", LR"(x\..\y. )", LR"(\x\y)"}) {
        std::wstring full(1024, L'\0');
        full.resize(::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
        ASSERT_FALSE(full.empty()) << support::win32::to_utf8(path);
        EXPECT_EQ(support::win32::extended_path(path), prefixed(full)) << support::win32::to_utf8(path);
    }
    // Devices keep their names, and what is extended already stays so.
    for (const std::wstring path : {L"NUL", L"con", LR"(C:\dir\nul.txt)", LR"(\\?\C:\x\..)", LR"(\\.\pipe\x)"}) {
        EXPECT_EQ(support::win32::extended_path(path), path) << support::win32::to_utf8(path);
    }
}

}  // namespace

// Windows' rules for the paths its file functions take, judged on every
// platform: which paths are fully qualified, and their extended-length form.

#include "support/windows_path.hpp"
#include "selftest/common/wide_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(WindowsFullyQualified, NeedsADriveAShareOrADevicePrefix) {
    struct Case {
        std::wstring_view path;
        bool qualified;
    };
    const std::vector<Case> cases = {
        {LR"(C:\x)", true},          {L"c:/x", true},        {LR"(C:\)", true},        {LR"(\\srv\share)", true},
        {L"//srv/share/x", true},    {LR"(\\?\C:\x)", true}, {LR"(\\.\pipe\x)", true}, {LR"(\??\C:\x)", true},
        {LR"(C:x)", false},          {L"C:", false},         {LR"(\x)", false},        {L"x", false},
        {LR"(..\x)", false},         {L"", false},           {LR"(\\srv)", false},     {LR"(\\srv\)", false},
        {LR"(\\\srv\share)", false}, {LR"(1:\x)", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::windows_fully_qualified(c.path), c.qualified) << shown({std::wstring(c.path)});
    }
}

TEST(WindowsExtendedPath, PrefixesAPathAsWindowsWouldHaveReadItPlain) {
    struct Case {
        std::wstring_view path;
        std::wstring_view extended;
    };
    const std::vector<Case> cases = {
        {LR"(C:\Users\me\AppData\Local\Temp\.tmpAb12Cd)", LR"(\\?\C:\Users\me\AppData\Local\Temp\.tmpAb12Cd)"},
        {L"c:/x/y", LR"(\\?\c:\x\y)"},
        {LR"(C:\)", LR"(\\?\C:\)"},
        {L"C:/", LR"(\\?\C:\)"},
        {LR"(C:\x\)", LR"(\\?\C:\x\)"},
        {LR"(C:\x\\\y//z)", LR"(\\?\C:\x\y\z)"},
        {L"C:\\T\u00e9mp\\\u65e5\u672c", L"\\\\?\\C:\\T\u00e9mp\\\u65e5\u672c"},
        // Steps resolved as names, never above the root.
        {LR"(C:\x\.\y\..\z)", LR"(\\?\C:\x\z)"},
        {LR"(C:\..\..\x)", LR"(\\?\C:\x)"},
        {LR"(C:\x\y\..)", LR"(\\?\C:\x)"},
        {LR"(C:\x\y\..\)", LR"(\\?\C:\x\)"},
        {LR"(C:\x\.)", LR"(\\?\C:\x)"},
        {LR"(C:\x\.\)", LR"(\\?\C:\x\)"},
        {LR"(C:\x\..)", LR"(\\?\C:\)"},
        // Dots and spaces Windows drops from plain names, and keeps behind the prefix.
        {LR"(C:\x.\y)", LR"(\\?\C:\x\y)"},
        {LR"(C:\x..\y)", LR"(\\?\C:\x.\y)"},
        {LR"(C:\x \y)", LR"(\\?\C:\x \y)"},
        {LR"(C:\x. .)", LR"(\\?\C:\x)"},
        {LR"(C:\x \y\..)", LR"(\\?\C:\x)"},
        {LR"(C:\x\ .)", LR"(\\?\C:\x\)"},
        // UNC paths keep their server and share.
        {LR"(\\srv\share\dir\f)", LR"(\\?\UNC\srv\share\dir\f)"},
        {L"//srv/share/dir", LR"(\\?\UNC\srv\share\dir)"},
        {LR"(\\srv\\share\x)", LR"(\\?\UNC\srv\share\x)"},
        {LR"(\\srv\share)", LR"(\\?\UNC\srv\share)"},
        {LR"(\\srv\share\)", LR"(\\?\UNC\srv\share\)"},
        {LR"(\\srv\share\..\..\x)", LR"(\\?\UNC\srv\share\x)"},
        // Only the last name can be a device.
        {LR"(C:\nul\x)", LR"(\\?\C:\nul\x)"},
        {LR"(C:\dir\nullx)", LR"(\\?\C:\dir\nullx)"},
        {LR"(C:\dir\COM10)", LR"(\\?\C:\dir\COM10)"},
        {LR"(C:\dir\nul\)", LR"(\\?\C:\dir\nul\)"},
    };
    for (const Case& c : cases) {
        const std::wstring extended = support::windows_extended_path(c.path);
        EXPECT_EQ(extended, c.extended) << shown({std::wstring(c.path), extended});
    }
}

TEST(WindowsExtendedPath, LeavesWhatItCannotOrMustNotPrefixAsItIs) {
    const std::vector<std::wstring_view> unchanged = {
        // In device or extended-length form already.
        LR"(\\?\C:\x\..\y)",
        LR"(\\?\UNC\srv\share)",
        LR"(\\.\C:\x)",
        LR"(\\.\pipe\x)",
        LR"(\??\C:\x)",
        L"//?/C:/x",
        // Not fully qualified: the system resolves these first.
        LR"(x\y)",
        LR"(..\x)",
        L"C:x",
        LR"(\x)",
        L"",
        LR"(\\srv)",
        LR"(\\srv\)",
        // DOS devices, which Windows may open instead of a file.
        LR"(C:\dir\NUL)",
        LR"(C:\dir\nul.txt)",
        LR"(C:\dir\Com1)",
        LR"(C:\dir\lpt9.log)",
        LR"(C:\dir\CON .)",
        LR"(C:\dir\aux:x)",
        LR"(C:\dir\conout$)",
        L"C:\\dir\\com\u00b9",
        LR"(\\srv\share\prn)",
    };
    for (const std::wstring_view path : unchanged) {
        const std::wstring extended = support::windows_extended_path(path);
        EXPECT_EQ(extended, path) << shown({std::wstring(path), extended});
    }
}

}  // namespace

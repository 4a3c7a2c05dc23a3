#include "selftest/common/wide_text.hpp"
#include "support/directories.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(WindowsTempDirectory, KeepsTheSystemsPathButItsTrailingSeparators) {
    struct Case {
        std::wstring_view system;
        std::wstring_view kept;
    };
    const std::vector<Case> cases = {
        {LR"(C:\Users\me\AppData\Local\Temp\)", LR"(C:\Users\me\AppData\Local\Temp)"},
        {LR"(C:\x)", LR"(C:\x)"},
        {LR"(\\?\C:\x\)", LR"(\\?\C:\x)"},
        {LR"(\\?\Z:\tmp\x\)", LR"(\\?\Z:\tmp\x)"},
        {LR"(\\?\UNC\srv\share\)", LR"(\\?\UNC\srv\share)"},
        {LR"(\\?\UNC\srv\share\dir\)", LR"(\\?\UNC\srv\share\dir)"},
        {LR"(\\srv\share\dir\)", LR"(\\srv\share\dir)"},
        {LR"(\\localhost\c$\tmp\)", LR"(\\localhost\c$\tmp)"},
        {LR"(\\.\C:\x\)", LR"(\\.\C:\x)"},
        {LR"(C:\x\\)", LR"(C:\x)"},
        // A root stays a root: "C:" alone is the drive's current folder.
        {LR"(C:\)", LR"(C:\)"},
        {LR"(\\?\C:\)", LR"(\\?\C:\)"},
        {LR"(\\.\C:\)", LR"(\\.\C:\)"},
        {LR"(\\?\Volume{0b1c2d3e-0000-0000-0000-100000000000}\)",
         LR"(\\?\Volume{0b1c2d3e-0000-0000-0000-100000000000}\)"},
        // Dots are names here, not steps: the system has resolved them already.
        {LR"(\\?\C:\x\..\y\)", LR"(\\?\C:\x\..\y)"},
    };
    for (const Case& c : cases) {
        const std::wstring kept(support::directories::windows_temp_directory(c.system));
        EXPECT_EQ(kept, c.kept) << shown({std::wstring(c.system), kept});
    }
}

}  // namespace

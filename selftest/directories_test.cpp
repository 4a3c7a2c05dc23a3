// TempDir's platform seam where every platform can judge it: the temp folder
// Windows names, kept but for its trailing separators, and making one folder.

#include "support/directories.hpp"
#include "selftest/common/system_error_check.hpp"
#include "selftest/common/wide_text.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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

TEST(CreateDirectory, MakesOneFolderAndRefusesWhatIsThereOrHasNoParent) {
    namespace fs = std::filesystem;
    const support::TempDir temp = support::TempDir::create();
    const fs::path made = temp.path() / support::path_from_utf8("r\xC3\xA9ix");
    support::directories::create_directory(made);
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_TRUE(fs::is_empty(made));
    for (const fs::path& refused : {made, temp.path() / "missing" / "rix"}) {
        const std::string text = support::path_to_utf8(refused);
        EXPECT_TRUE(throws_system_error_naming([&] { support::directories::create_directory(refused); },
                                               "create directory " + text));
    }
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

}  // namespace

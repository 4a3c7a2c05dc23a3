// TempDir's platform seam where every platform can judge it: the temp folder
// Windows names, kept but for its trailing separators, and making one folder.

#include "support/directories.hpp"
#include "selftest/common/system_error_check.hpp"
#include "selftest/common/wide_text.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Feeds plain error numbers to the classifier, so the table runs on any platform without the
// Windows headers. A code wrongly called transient would have a removal wait on an error that time
// does not cure; one wrongly called final would give up on a name that is about to go.
TEST(WindowsRemoval, WaitsOutWhatAnotherProcessHoldsAndNothingElse) {
    struct Case {
        std::uint32_t code;
        const char* name;
        bool transient;
    };
    // Both answers are covered, success (0) among the codes not worth a retry; the text beside
    // each code is used only in the failure message.
    const std::vector<Case> cases = {
        {5, "ERROR_ACCESS_DENIED: a name pending deletion", true},
        {32, "ERROR_SHARING_VIOLATION", true},
        {33, "ERROR_LOCK_VIOLATION", true},
        {145, "ERROR_DIR_NOT_EMPTY: entries pending deletion", true},
        {303, "ERROR_DELETE_PENDING", true},
        {0, "ERROR_SUCCESS", false},
        {2, "ERROR_FILE_NOT_FOUND", false},
        {3, "ERROR_PATH_NOT_FOUND", false},
        {19, "ERROR_WRITE_PROTECT", false},
        {87, "ERROR_INVALID_PARAMETER", false},
        {123, "ERROR_INVALID_NAME", false},
        {206, "ERROR_FILENAME_EXCED_RANGE", false},
        {4390, "ERROR_NOT_A_REPARSE_POINT", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::directories::windows_removal_error_is_transient(c.code), c.transient) << c.name;
    }
}

// Pins the pause taken before each further pass: it doubles from 1 ms and is capped at 100 ms, and
// the total must leave room for enough passes.
TEST(WindowsRemoval, PausesGrowFromOneMillisecondToATenthOfASecond) {
    using std::chrono::milliseconds;
    const std::vector<milliseconds> first = {milliseconds(1),  milliseconds(2),  milliseconds(4),  milliseconds(8),
                                             milliseconds(16), milliseconds(32), milliseconds(64), milliseconds(100)};
    // The first pause belongs to pass 2, as nothing is waited for before pass 1. Index 6 is pass 8
    // with 64 ms; index 7 is pass 9, where doubling would give 128 ms and the cap gives 100.
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(support::directories::removal_retry_pause(static_cast<int>(i) + 2), first[i]) << "pass " << i + 2;
    }
    // Far passes must stay at the cap: doubling without a bound would overflow an int well before
    // pass 40.
    for (const int pass : {11, 40, 1000000})
        EXPECT_EQ(support::directories::removal_retry_pause(pass), milliseconds(100));
    // Within the patience there are tries enough for a hold of a few
    // milliseconds and for one of seconds.
    milliseconds waited{0};
    // Starts at 1 and is raised before each call, so the first pause added is that of pass 2.
    // Passes 2 to 8 add up to 127 ms, and 21 more at 100 ms make 2227 ms by pass 29, so reaching
    // 30 needs a patience above that.
    int passes = 1;
    while (waited < support::directories::removal_patience)
        waited += support::directories::removal_retry_pause(++passes);
    EXPECT_GE(passes, 30);
}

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

// An existing folder must be an error, unlike with std::filesystem::create_directory, which merely
// returns false for one.
TEST(CreateDirectory, MakesOneFolderAndRefusesWhatIsThereOrHasNoParent) {
    namespace fs = std::filesystem;
    const support::TempDir temp = support::TempDir::create();
    const fs::path made = temp.path() / support::path_from_utf8("r\xC3\xA9ix");
    support::directories::create_directory(made);
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_TRUE(fs::is_empty(made));
    for (const fs::path& refused : {made, temp.path() / "missing" / "rix"}) {
        const std::string text = support::path_to_utf8(refused);
        // Only the message is checked, as no error code is passed.
        EXPECT_TRUE(throws_system_error_naming([&] { support::directories::create_directory(refused); },
                                               "create directory " + text));
    }
    // The refused call must not have made the missing parent on its way.
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

}  // namespace

// Filling the inserts of a Windows system message, judged on every platform.

#include "support/windows_message.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

TEST(FillMessageInserts, PutsTheSubjectForTheFirstInsertAndLeavesTheOthersOut) {
    struct Case {
        std::string_view message;
        std::string_view subject;
        std::string_view filled;
    };
    // An insert left out takes one neighbouring space with it: "for %1." becomes "for.", and a
    // leading "%1 is" becomes "is". Double spaces elsewhere stay. The number is read whole, so %10
    // is the tenth insert and not %1 before a 0. A format such as !s! goes with its insert, %%
    // becomes one %, and %n is kept.
    const std::vector<Case> cases = {
        {"Bad EXE format for %1.", "C:\\x.exe", "Bad EXE format for C:\\x.exe."},
        {"%1 is not a valid Win32 application.\r\n", "C:\\x.exe", "C:\\x.exe is not a valid Win32 application.\r\n"},
        {"Bad EXE format for %1.", "", "Bad EXE format for."},
        {"%1 is not a valid Win32 application.", "", "is not a valid Win32 application."},
        {"The file %1 could not be copied to %2.", "a", "The file a could not be copied to."},
        {"Insert %1!s! here", "x", "Insert x here"},
        {"100%% done, %10 left", "x", "100% done, left"},
        {"No inserts  at all.", "x", "No inserts  at all."},
        {"A lone % sign and %n", "x", "A lone % sign and %n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::fill_message_inserts(c.message, c.subject), c.filled) << c.message;
    }
}

}  // namespace

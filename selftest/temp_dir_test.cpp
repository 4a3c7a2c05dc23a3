// TempDir on every platform: where it is made and what it is called, that it
// goes away with all it holds, and what a failure to make it says.

#include "support/temp_dir.hpp"
#include "selftest/common/system_error_check.hpp"
#include "support/directories.hpp"
#include "support/files.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

namespace fs = std::filesystem;

// The outer TempDir gives the inner one a parent that nothing else uses, so the parent being empty
// at the end shows that no stray entry stayed beside the removed folder.
TEST(TempDir, IsAFreshHiddenDirectoryInTheTempDirAndGoesAwayWithEverythingInIt) {
    const support::TempDir parent = support::TempDir::create();
    fs::path kept;
    {
        const support::TempDir temp = support::TempDir::create_in(parent.path());
        kept = temp.path();
        EXPECT_TRUE(kept.is_absolute());
        EXPECT_EQ(kept.parent_path(), parent.path());
        // regex_match has to cover the whole name: ".tmpa1B2c3" passes, while five or seven
        // characters after ".tmp" fail.
        EXPECT_TRUE(std::regex_match(kept.filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
        EXPECT_TRUE(fs::is_empty(kept));
        fs::create_directories(kept / "a b" / "c");
        support::write_file(kept / "a b" / "c" / "file", "x");
    }
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::is_empty(parent.path()));
}

// Both folders are alive at once, so the second name has to differ from one that is still taken.
TEST(TempDir, NamesDifferAndTheSystemTempDirIsUsed) {
    const support::TempDir a = support::TempDir::create();
    const support::TempDir b = support::TempDir::create();
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(a.path().parent_path(), support::directories::system_temp_directory());
}

TEST(TempDir, CreationFailureNamesThePathTried) {
    const support::TempDir temp = support::TempDir::create();
    // This folder is never made, so create_in has no parent to work in, and the error has to carry
    // the path in UTF-8.
    const fs::path missing = temp.path() / "missing";
    EXPECT_TRUE(
        throws_system_error_naming([&] { support::TempDir::create_in(missing); }, support::path_to_utf8(missing)));
}

}  // namespace

// TempDir where only POSIX can put it: symbolic links anyone may make and
// permission bits that lock its own folders.

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Both links point into a second TempDir that outlives the first, so a removal that went through
// either of them would lose the canary.
TEST(TempDir, RemovalNeverFollowsLinksOutOfTheTree) {
    const support::TempDir outside = support::TempDir::create();
    support::write_file(outside.path() / "canary", "alive");
    // The lambda returns a copy of the path, made before its TempDir is destroyed, so the checks
    // below run after the removal.
    const fs::path temp_path = [&] {
        const support::TempDir temp = support::TempDir::create();
        fs::create_directory_symlink(outside.path(), temp.path() / "dir link");
        fs::create_symlink(outside.path() / "canary", temp.path() / "file link");
        fs::create_directories(temp.path() / "deep" / "er");
        support::write_file(temp.path() / "deep" / "er" / "file", "x");
        return temp.path();
    }();
    // symlink_status looks at the entry itself, so even a dangling link left at this path would
    // count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_path)));
    EXPECT_TRUE(fs::exists(outside.path() / "canary"));
}

TEST(TempDir, RemovalEmptiesReadOnlyDirectories) {
    fs::path kept;
    {
        const support::TempDir temp = support::TempDir::create();
        kept = temp.path();
        fs::create_directories(kept / "locked" / "inner");
        support::write_file(kept / "locked" / "inner" / "ro", "x");
        // Permissions go from the innermost entry outwards: once "locked" has none, nothing below
        // it can be reached by path.
        fs::permissions(kept / "locked" / "inner" / "ro", fs::perms::owner_read);
        fs::permissions(kept / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(kept / "locked", fs::perms::none);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept)));
}

}  // namespace

// files.hpp against Windows' own rules: a report another program holds open
// is found before anything is written.

#include "selftest/common/system_error_check.hpp"
#include "selftest/common/test_files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"
#include "support/win32.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

TEST(CheckReplaceable, AFileAnotherProgramHoldsOpenIsRefusedUntilItLetsGo) {
    const support::TempDir temp = support::TempDir::create();
    const fs::path report = temp.path() / "report.xml";
    support::write_file(report, "old");
    {
        // As a viewer holds what it shows: shared for reading and writing,
        // not for deleting, which replacing the file needs.
        const support::win32::UniqueHandle held(::CreateFileW(report.c_str(), GENERIC_READ,
                                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.valid());
        EXPECT_TRUE(throws_system_error_naming([&] { support::check_replaceable(report); },
                                               support::path_to_utf8(report),
                                               std::error_code(ERROR_SHARING_VIOLATION, std::system_category())));
    }
    EXPECT_NO_THROW(support::check_replaceable(report));
    EXPECT_EQ(read_file(report), "old");
}

}  // namespace

// Whole files written and replaced on every platform: the exact bytes, a
// replacement that leaves nothing beside it, and failures that name the file.

#include "support/files.hpp"
#include "selftest/common/system_error_check.hpp"
#include "selftest/common/test_files.hpp"
#include "selftest/common/test_platform.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Every byte value, in pieces of every size from one byte to far more than a
// write buffer holds.
std::string every_byte(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 251 + i / 7);
    return bytes;
}

TEST(WriteFile, WritesExactlyTheBytesGivenOverWhatWasThere) {
    const support::TempDir temp = support::TempDir::create();
    const fs::path file = temp.path() / "file";
    const std::string bytes = every_byte(300 * 1024);
    support::write_file(file, std::string(400 * 1024, 'x'));
    support::write_file(file, bytes);
    EXPECT_TRUE(read_file(file) == bytes);

    // Pieces as a stream hands them on: single characters, short runs and runs
    // longer than what is left of the buffer, across its end.
    support::write_file(file, [&bytes](std::ostream& out) {
        std::size_t at = 0;
        for (std::size_t piece = 1; at < bytes.size(); piece = piece * 5 % 70001 + 1) {
            const std::size_t count = std::min(piece, bytes.size() - at);
            if (count == 1) {
                out.put(bytes[at]);
            } else {
                out.write(bytes.data() + at, static_cast<std::streamsize>(count));
            }
            at += count;
        }
    });
    EXPECT_TRUE(read_file(file) == bytes);
    support::write_file(file, "");
    EXPECT_EQ(read_file(file), "");
}

TEST(WriteFile, AFailureNamesTheFile) {
    const support::TempDir temp = support::TempDir::create();
    const fs::path missing = temp.path() / "no such folder" / "file";
    EXPECT_TRUE(throws_system_error_naming([&] { support::write_file(missing, "x"); }, support::path_to_utf8(missing)));
    // What the system takes and then cannot hold: the error comes from a
    // write, not from opening the file.
    if (fs::exists("/dev/full")) {
        EXPECT_TRUE(throws_system_error_naming([] { support::write_file("/dev/full", std::string(100000, 'x')); },
                                               "write /dev/full", std::make_error_code(std::errc::no_space_on_device)));
    }
}

TEST(WriteFileReplacing, ReplacesTheFileWholeAndLeavesNothingBeside) {
    const support::TempDir temp = support::TempDir::create();
    const fs::path file = temp.path() / "report.xml";
    const auto write = [](const std::string& text) { return [text](std::ostream& out) { out << text; }; };
    support::write_file_replacing(file, write("first"));
    support::write_file_replacing(file, write("second, longer"));
    EXPECT_EQ(read_file(file), "second, longer");
    EXPECT_EQ(tree(temp.path()), std::set<std::string>{"report.xml"});

    // A writer that gives up halfway leaves the earlier file as it was.
    EXPECT_THROW(support::write_file_replacing(file,
                                               [](std::ostream& out) {
                                                   out << "half";
                                                   throw std::runtime_error("the writer gave up");
                                               }),
                 std::runtime_error);
    EXPECT_EQ(read_file(file), "second, longer");
    EXPECT_EQ(tree(temp.path()), std::set<std::string>{"report.xml"});

    // A folder where the file should go: the rename fails, naming both.
    fs::create_directories(temp.path() / "taken" / "inside");
    EXPECT_TRUE(throws_system_error_naming([&] { support::write_file_replacing(temp.path() / "taken", write("x")); },
                                           " to " + support::path_to_utf8(temp.path() / "taken")));
    EXPECT_EQ(tree(temp.path()), (std::set<std::string>{"report.xml", "taken/", "taken/inside/"}));
}

TEST(WriteFileReplacing, ReplacesWhatALinkNamesAndKeepsTheLink) {
    if (built_for_windows) GTEST_SKIP() << "making a symbolic link needs a privilege on Windows";
    const support::TempDir temp = support::TempDir::create();
    fs::create_directory(temp.path() / "reports");
    support::write_file(temp.path() / "reports" / "latest.xml", "old");
    const fs::path link = temp.path() / "report.xml";
    fs::create_symlink(fs::path("reports") / "latest.xml", link);
    support::check_replaceable(link);
    support::write_file_replacing(link, [](std::ostream& out) { out << "new"; });
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(temp.path() / "reports" / "latest.xml"), "new");
    EXPECT_EQ(tree(temp.path()), (std::set<std::string>{"report.xml", "reports/", "reports/latest.xml"}));
}

TEST(CheckReplaceable, RefusesWhatCouldNotBeReplacedNamingItAndLeavesNothing) {
    const support::TempDir temp = support::TempDir::create();
    fs::create_directory(temp.path() / "taken");
    support::check_replaceable(temp.path() / "new.xml");
    support::write_file(temp.path() / "old.xml", "old");
    support::check_replaceable(temp.path() / "old.xml");
    EXPECT_EQ(read_file(temp.path() / "old.xml"), "old");

    const fs::path folder = temp.path() / "taken";
    EXPECT_TRUE(throws_system_error_naming([&] { support::check_replaceable(folder); }, support::path_to_utf8(folder),
                                           std::make_error_code(std::errc::is_a_directory)));
    const fs::path missing = temp.path() / "no such folder" / "report.xml";
    EXPECT_TRUE(
        throws_system_error_naming([&] { support::check_replaceable(missing); }, support::path_to_utf8(missing)));
    EXPECT_EQ(tree(temp.path()), (std::set<std::string>{"old.xml", "taken/"}));
}

}  // namespace

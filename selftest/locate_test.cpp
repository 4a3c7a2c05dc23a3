// Finding a program: vor where the build put it or beside the running
// executable, and a bare name along a search path as a shell looks for it.

#include "support/locate.hpp"
#include "selftest/common/system_error_check.hpp"
#include "selftest/common/test_platform.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(LocateProgram, TakesTheBuildsPathElseLooksBesideTheExecutable) {
    const support::TempDir temp = support::TempDir::create();
    const fs::path bin = temp.path() / "bin";
    fs::create_directories(bin / "deps");
    const std::string vor_file = "vor" + std::string(support::executable_suffix());
    support::write_file(bin / vor_file, "");
    const fs::path self = bin / "new_alarm_intake";
    const fs::path in_deps = bin / "deps" / "new_alarm_intake";

    // The executable's own path is handed over as a function, not a value, so that locate_program
    // can leave it uncalled; the check with unknowable below depends on that.
    const auto at = [](fs::path path) { return [path] { return path; }; };
    // An executable in bin finds vor beside it, and one in bin/deps finds the same file one folder
    // up.
    EXPECT_EQ(support::locate_program("vor", std::nullopt, at(self)), bin / vor_file);
    EXPECT_EQ(support::locate_program("vor", std::nullopt, at(in_deps)), bin / vor_file);
    // Nothing called vor lies beside temp/x, so only the path from the build can give this answer.
    EXPECT_EQ(support::locate_program("vor", support::path_to_utf8(bin / vor_file), at(temp.path() / "x")),
              bin / vor_file);
    // Here vor is one folder below the executable. The search does not go down into bin, and
    // finding nothing is an empty result, not an error.
    EXPECT_EQ(support::locate_program("vor", std::nullopt, at(temp.path() / "new_alarm_intake")), std::nullopt);
    // The build's path needs no look at this executable, which a system
    // without /proc may not offer.
    const auto unknowable = []() -> fs::path { throw std::system_error(ENOENT, std::generic_category(), "no self"); };
    EXPECT_EQ(support::locate_program("vor", support::path_to_utf8(bin / vor_file), unknowable), bin / vor_file);

    // A folder bearing the program's name is an error that names it, not a miss. The first pair
    // reaches it through the build's path. The second has no such path and an executable in
    // bin/deps/deps, so the step up from deps leads to bin/deps, where the folder stands.
    fs::create_directory(bin / "deps" / vor_file);
    for (const auto& [from_build, self_path] :
         {std::pair{std::optional<std::string>(support::path_to_utf8(bin / "deps" / vor_file)), self},
          std::pair{std::optional<std::string>(), bin / "deps" / "deps" / "x"}}) {
        // Copied in, as clang 14 cannot capture a structured binding.
        const auto locate = [&at, from = from_build, executable = self_path] {
            support::locate_program("vor", from, at(executable));
        };
        EXPECT_TRUE(throws_system_error_naming(locate, support::path_to_utf8(bin / "deps" / vor_file)));
    }
}

TEST(FindProgram, ABareNameIsLookedForInEachFolderOfTheSearchPathInTurn) {
    const support::TempDir temp = support::TempDir::create();
    const std::string suffix(support::executable_suffix());
    const std::string sep(1, support::path_list_separator());
    const fs::path first = temp.path() / "first";
    const fs::path second = temp.path() / "second dir";
    fs::create_directories(first);
    fs::create_directories(second);
    // The first folder holds a directory with the name of a program in the second; the search has
    // to pass over it and go on.
    fs::create_directories(first / ("a-folder" + suffix));
    for (const fs::path& runner : {second / ("runner" + suffix), second / ("a-folder" + suffix)}) {
        support::write_file(runner, "");
        // On POSIX systems a file counts as a program only with execute permission, so the empty
        // files are given it explicitly.
        fs::permissions(runner, fs::perms::owner_all);
    }
    // Found first, but runnable only where files need no execute permission.
    support::write_file(first / ("plain" + suffix), "");
    fs::permissions(first / ("plain" + suffix), fs::perms::owner_read | fs::perms::owner_write);
    support::write_file(second / ("plain" + suffix), "");
    fs::permissions(second / ("plain" + suffix), fs::perms::owner_all);
    // Two separators in a row put an empty entry between the folders. The programs in the second
    // folder must still be found, so an empty entry may not end the search.
    const std::string both = support::path_to_utf8(first) + sep + sep + support::path_to_utf8(second);
    struct Case {
        std::string name;
        std::string search;
        std::optional<fs::path> found;
    };
    // The last two names contain a folder part, so they come back as given without a search, and
    // the test creates neither file: existence is not checked for them. An empty search path finds
    // nothing.
    const std::vector<Case> cases = {
        {"runner", both, second / ("runner" + suffix)},
        {"runner", support::path_to_utf8(first), std::nullopt},
        {"runner", "", std::nullopt},
        {"a-folder", both, second / ("a-folder" + suffix)},
        {"no-such-runner", both, std::nullopt},
        {"plain", both, (built_for_windows ? first : second) / ("plain" + suffix)},
        {"./runner", both, fs::path("./runner")},
        {support::path_to_utf8(temp.path() / "x"), both, temp.path() / "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + c.search);
        EXPECT_EQ(support::find_program(c.name, c.search), c.found);
    }
}

}  // namespace

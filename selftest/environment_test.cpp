#include "support/environment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(MergeEnvironment, OverridesReplaceTheSameNameOnce) {
    using support::NameCase;
    const std::vector<std::pair<std::string, std::string>> overrides = {{"HOME", "/sandbox"},
                                                                        {"RIX_HOME", "/sandbox/rix"}};
    struct Case {
        std::vector<std::string> inherited;
        NameCase name_case;
        std::vector<std::string> merged;
    };
    const std::vector<Case> cases = {
        {{"PATH=/bin", "HOME=/root", "LANG=C"},
         NameCase::sensitive,
         {"PATH=/bin", "HOME=/sandbox", "LANG=C", "RIX_HOME=/sandbox/rix"}},
        {{"Home=x", "PATH=/bin"},
         NameCase::sensitive,
         {"Home=x", "PATH=/bin", "HOME=/sandbox", "RIX_HOME=/sandbox/rix"}},
        {{"Home=x", "PATH=/bin", "home=y"},
         NameCase::insensitive,
         {"HOME=/sandbox", "PATH=/bin", "RIX_HOME=/sandbox/rix"}},
        {{"=C:=C:\\work", "HOMEPATH=\\", "HOME"},
         NameCase::insensitive,
         {"=C:=C:\\work", "HOMEPATH=\\", "HOME=/sandbox", "RIX_HOME=/sandbox/rix"}},
        {{"RIX_HOME=old=value", "HOME=a", "HOME=b"}, NameCase::sensitive, {"RIX_HOME=/sandbox/rix", "HOME=/sandbox"}},
        {{}, NameCase::sensitive, {"HOME=/sandbox", "RIX_HOME=/sandbox/rix"}},
        {{"rix_home=1", "Rix_Home=2", "HOMEPATH=x"},
         NameCase::insensitive,
         {"RIX_HOME=/sandbox/rix", "HOMEPATH=x", "HOME=/sandbox"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::merge_environment(c.inherited, overrides, c.name_case), c.merged)
            << "first inherited entry: " << (c.inherited.empty() ? "none" : c.inherited.front());
    }
}

TEST(MergeEnvironment, MatchesNamesAsWindowsDoesBeyondAscii) {
    using support::NameCase;
    // "\u00E4rger" and "\u00C4RGER", "\u0436" and "\u0416" are one name each to
    // Windows; dotless i, long s and sharp s have no uppercase partner there.
    const std::vector<std::string> inherited = {"\xC3\xA4rger=1", "\xD0\xB6=2", "H\xC4\xB1ME=3", "\xC5\xBFTR=4",
                                                "STRA\xC3\x9F"
                                                "E=5"};
    const std::vector<std::pair<std::string, std::string>> overrides = {
        {"\xC3\x84RGER", "a"}, {"\xD0\x96", "b"}, {"HIME", "c"}, {"STR", "d"}, {"STRASSE", "e"}};
    EXPECT_EQ(support::merge_environment(inherited, overrides, NameCase::insensitive),
              (std::vector<std::string>{"\xC3\x84RGER=a", "\xD0\x96=b", "H\xC4\xB1ME=3", "\xC5\xBFTR=4",
                                        "STRA\xC3\x9F"
                                        "E=5",
                                        "HIME=c", "STR=d", "STRASSE=e"}));
}

TEST(SortWindowsEnvironment, OrdersByUppercaseCodeUnitsKeepingEqualNamesInOrder) {
    // Uppercase, not lowercase: 'B' comes before '_', which comes before 'b'.
    // UTF-16, not code points: a surrogate pair comes before U+FF21.
    const std::vector<std::string> entries = {"path=C:\\bin",
                                              "=C:=C:\\work",
                                              "Home=x",
                                              "A_B=1",
                                              "AB=2",
                                              "\xEF\xBC\xA1=3",
                                              "\xF0\x90\x90\x80=4",
                                              "\xC3\xA9t\xC3\xA9=5",
                                              "\xC3\x89T\xC3\x89=6",
                                              "=ExitCode=00000000",
                                              "Zed=7",
                                              "a=8"};
    EXPECT_EQ(support::sort_windows_environment(entries),
              (std::vector<std::string>{"=C:=C:\\work", "=ExitCode=00000000", "a=8", "AB=2", "A_B=1", "Home=x",
                                        "path=C:\\bin", "Zed=7", "\xC3\xA9t\xC3\xA9=5", "\xC3\x89T\xC3\x89=6",
                                        "\xF0\x90\x90\x80=4", "\xEF\xBC\xA1=3"}));
}

}  // namespace

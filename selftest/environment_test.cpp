// A child's environment built by POSIX and by Windows rules: an override
// replaces its name once, and Windows matches names in any case and sorts them.

#include "support/environment.hpp"
#include "selftest/common/wide_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(MergeEnvironment, OverridesReplaceTheSameNameOnce) {
    const std::vector<std::pair<std::string, std::string>> overrides = {{"HOME", "/sandbox"},
                                                                        {"RIX_HOME", "/sandbox/rix"}};
    struct Case {
        std::vector<std::string> inherited;
        std::vector<std::string> merged;
    };
    const std::vector<Case> cases = {
        {{"PATH=/bin", "HOME=/root", "LANG=C"}, {"PATH=/bin", "HOME=/sandbox", "LANG=C", "RIX_HOME=/sandbox/rix"}},
        {{"Home=x", "PATH=/bin"}, {"Home=x", "PATH=/bin", "HOME=/sandbox", "RIX_HOME=/sandbox/rix"}},
        {{"RIX_HOME=old=value", "HOME=a", "HOME=b"}, {"RIX_HOME=/sandbox/rix", "HOME=/sandbox"}},
        {{}, {"HOME=/sandbox", "RIX_HOME=/sandbox/rix"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::merge_environment(c.inherited, overrides), c.merged)
            << "first inherited entry: " << (c.inherited.empty() ? "none" : c.inherited.front());
    }
}

TEST(WindowsEnvironment, OverridesReplaceTheSameNameInAnyCaseOnce) {
    const std::vector<std::pair<std::wstring, std::wstring>> overrides = {{L"HOME", L"/sandbox"},
                                                                          {L"RIX_HOME", L"/sandbox/rix"}};
    struct Case {
        std::vector<std::wstring> inherited;
        std::vector<std::wstring> merged;
    };
    const std::vector<Case> cases = {
        {{L"Home=x", L"PATH=/bin", L"home=y"}, {L"HOME=/sandbox", L"PATH=/bin", L"RIX_HOME=/sandbox/rix"}},
        {{L"=C:=C:\\work", L"HOMEPATH=\\", L"HOME"},
         {L"=C:=C:\\work", L"HOME=/sandbox", L"HOMEPATH=\\", L"RIX_HOME=/sandbox/rix"}},
        {{L"rix_home=1", L"Rix_Home=2", L"HOMEPATH=x"}, {L"HOME=/sandbox", L"HOMEPATH=x", L"RIX_HOME=/sandbox/rix"}},
        {{}, {L"HOME=/sandbox", L"RIX_HOME=/sandbox/rix"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::wstring> merged = support::windows_environment(c.inherited, overrides);
        EXPECT_EQ(merged, c.merged) << shown(merged);
    }
}

TEST(WindowsEnvironment, MatchesNamesAsWindowsDoesBeyondAscii) {
    // "\u00E4rger" and "\u00C4RGER", "\u0436" and "\u0416" are one name each to
    // Windows; dotless i, long s and sharp s have no uppercase partner there.
    const std::vector<std::wstring> inherited = {L"\u00E4rger=1", L"\u0436=2", L"H\u0131ME=3", L"\u017FTR=4",
                                                 L"STRA\u00DFE=5"};
    const std::vector<std::pair<std::wstring, std::wstring>> overrides = {
        {L"\u00C4RGER", L"a"}, {L"\u0416", L"b"}, {L"HIME", L"c"}, {L"STR", L"d"}, {L"STRASSE", L"e"}};
    const std::vector<std::wstring> merged = support::windows_environment(inherited, overrides);
    EXPECT_EQ(merged, (std::vector<std::wstring>{L"HIME=c", L"H\u0131ME=3", L"STR=d", L"STRASSE=e", L"STRA\u00DFE=5",
                                                 L"\u00C4RGER=a", L"\u017FTR=4", L"\u0416=b"}))
        << shown(merged);
}

TEST(WindowsEnvironment, KeepsEveryInheritedEntryUnitForUnitUnpairedSurrogatesIncluded) {
    // A lone high surrogate in a name, a lone low one in a value, and a
    // reversed pair: none has a UTF-8 form, and each must reach the child.
    const std::wstring lone_high_name = std::wstring(L"A") + wchar_t(0xD800) + L"B=1";
    const std::wstring lone_low_value = std::wstring(L"VALUE=x") + wchar_t(0xDC00);
    const std::wstring reversed = std::wstring(L"Z=") + wchar_t(0xDC00) + wchar_t(0xD800);
    const std::vector<std::wstring> merged =
        support::windows_environment({reversed, lone_low_value, lone_high_name}, {{L"value", L"2"}, {L"HOME", L"h"}});
    EXPECT_EQ(merged, (std::vector<std::wstring>{lone_high_name, L"HOME=h", L"value=2", reversed})) << shown(merged);
    // An override of another case matches a surrogate only when it is the same unit.
    const std::wstring other_surrogate = std::wstring(L"A") + wchar_t(0xD801) + L"B";
    EXPECT_EQ(support::windows_environment({lone_high_name}, {{other_surrogate, L"2"}}),
              (std::vector<std::wstring>{lone_high_name, other_surrogate + L"=2"}));
}

TEST(WindowsEnvironment, OrdersByUppercaseCodeUnitsKeepingEqualNamesInOrder) {
    // Uppercase, not lowercase: 'B' comes before '_', which comes before 'b'.
    // UTF-16, not code points: a surrogate pair comes before U+FF21.
    const std::vector<std::wstring> entries = {L"path=C:\\bin",
                                               L"=C:=C:\\work",
                                               L"Home=x",
                                               L"A_B=1",
                                               L"AB=2",
                                               L"\uFF21=3",
                                               std::wstring{0xD801, 0xDC00} + L"=4",
                                               L"\u00E9t\u00E9=5",
                                               L"\u00C9T\u00C9=6",
                                               L"=ExitCode=00000000",
                                               L"Zed=7",
                                               L"a=8"};
    const std::vector<std::wstring> sorted = support::windows_environment(entries, {});
    EXPECT_EQ(sorted,
              (std::vector<std::wstring>{L"=C:=C:\\work", L"=ExitCode=00000000", L"a=8", L"AB=2", L"A_B=1", L"Home=x",
                                         L"path=C:\\bin", L"Zed=7", L"\u00E9t\u00E9=5", L"\u00C9T\u00C9=6",
                                         std::wstring{0xD801, 0xDC00} + L"=4", L"\uFF21=3"}))
        << shown(sorted);
}

}  // namespace

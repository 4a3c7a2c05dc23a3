#include "support/environment.hpp"
#include "support/exit_status.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string r(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += fffd;
    return text;
}

TEST(DecodeLossy, ReplacesEachMaximalInvalidSubpartOnce) {
    // Expected values are what Python's bytes.decode("utf-8", "replace") gives.
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\x80", r(1)},
        {"\xFF\xFE", r(2)},
        {"\xC0\xAF", r(2)},                       // overlong lead
        {"\xE0\x80\xAF", r(3)},                   // overlong three-byte form
        {"\xED\xA0\x80", r(3)},                   // surrogate
        {"\xF4\x90\x80\x80", r(4)},               // above U+10FFFF
        {"\xF0\x9F\x98", r(1)},                   // truncated at the end
        {"a\xE2\x82", "a" + r(1)},
        {"\xE2\x82\xE2\x82\xAC", r(1) + "\xE2\x82\xAC"},
        {"\xF1\x80\x80" "A", r(1) + "A"},
        {"\xC2", r(1)},
        {"\xF5\x80", r(2)},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
        {"NEW-ALARM-SCHEDULED\xFF ok", "NEW-ALARM-SCHEDULED" + r(1) + " ok"},
        {"0123456789abcdef\x80" "0123456789abcdef", "0123456789abcdef" + r(1) + "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::decode_lossy(c.bytes), c.text) << "input of " << c.bytes.size() << " bytes";
    }
}

TEST(DescribeExitStatus, AlwaysCarriesTheNumberAndNamesKnownCauses) {
    EXPECT_EQ(support::describe({0, 0}), "exit code: 0");
    EXPECT_EQ(support::describe({2, 0}), "exit code: 2");
    EXPECT_EQ(support::describe({137, 9}), "signal: 9 (SIGKILL)");
    EXPECT_EQ(support::describe({134, 6}), "signal: 6 (SIGABRT)");
    EXPECT_EQ(support::describe({3221225477u, 0}), "exit code: 3221225477 (0xC0000005 STATUS_ACCESS_VIOLATION)");
    EXPECT_EQ(support::describe({0xC0DEC0DEu, 0}), "exit code: 3235823838 (0xC0DEC0DE)");
    const support::ExitStatus killed{137, 9};
    EXPECT_FALSE(killed.success());
}

TEST(MergeEnvironment, OverridesReplaceTheSameNameOnce) {
    using support::NameCase;
    const std::vector<std::pair<std::string, std::string>> overrides = {{"HOME", "/sandbox"}, {"RIX_HOME", "/sandbox/rix"}};
    struct Case {
        std::vector<std::string> inherited;
        NameCase name_case;
        std::vector<std::string> merged;
    };
    const std::vector<Case> cases = {
        {{"PATH=/bin", "HOME=/root", "LANG=C"}, NameCase::sensitive,
         {"PATH=/bin", "HOME=/sandbox", "LANG=C", "RIX_HOME=/sandbox/rix"}},
        {{"Home=x", "PATH=/bin"}, NameCase::sensitive, {"Home=x", "PATH=/bin", "HOME=/sandbox", "RIX_HOME=/sandbox/rix"}},
        {{"Home=x", "PATH=/bin", "home=y"}, NameCase::insensitive, {"HOME=/sandbox", "PATH=/bin", "RIX_HOME=/sandbox/rix"}},
        {{"=C:=C:\\work", "HOMEPATH=\\", "HOME"}, NameCase::insensitive,
         {"=C:=C:\\work", "HOMEPATH=\\", "HOME=/sandbox", "RIX_HOME=/sandbox/rix"}},
        {{"RIX_HOME=old=value", "HOME=a", "HOME=b"}, NameCase::sensitive, {"RIX_HOME=/sandbox/rix", "HOME=/sandbox"}},
        {{}, NameCase::sensitive, {"HOME=/sandbox", "RIX_HOME=/sandbox/rix"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::merge_environment(c.inherited, overrides, c.name_case), c.merged)
            << "first inherited entry: " << (c.inherited.empty() ? "none" : c.inherited.front());
    }
}

}  // namespace

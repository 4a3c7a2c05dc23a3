// Quoting arguments as a POSIX shell reads them, for commands shown to people.

#include "support/posix_args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(QuotePosixArg, QuotesWhatAShellWouldSplitOrExpand) {
    // An empty argument would vanish from the command line, so it becomes ''. A single quote
    // cannot stand inside single quotes: the quoting is closed, an escaped quote is added and the
    // quoting is opened again.
    const std::pair<std::string, std::string> cases[] = {
        {"new-alarm", "new-alarm"},
        {"+1h", "+1h"},
        {"/tmp/.tmpAb12/msg.txt", "/tmp/.tmpAb12/msg.txt"},
        {"", "''"},
        {"C:/Program Files/Git/jub-plan-phase 19", "'C:/Program Files/Git/jub-plan-phase 19'"},
        {"it's", "'it'\\''s'"},
        {"$HOME*", "'$HOME*'"},
    };
    for (const auto& [arg, quoted] : cases) {
        EXPECT_EQ(support::quote_posix_arg(arg), quoted);
    }
    // The program's path is quoted by the same rule as its arguments.
    EXPECT_EQ(support::posix_command_line("/bin/vor x", {"a b", "c"}), "'/bin/vor x' 'a b' c");
}

}  // namespace

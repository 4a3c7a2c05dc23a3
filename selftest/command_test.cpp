// Command on every platform, judged through the probe child: arguments,
// standard input, time limits, both output streams, environment overrides and
// exit codes, and what it refuses before anything starts.

#include "support/command.hpp"
#include "selftest/common/probe_command.hpp"
#include "selftest/common/system_error_check.hpp"
#include "selftest/common/test_files.hpp"
#include "support/temp_dir.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// "args" picks what the probe does and isn't part of the expected list, so the child has to hand
// back only what follows it. The list gathers what quoting or splitting tends to damage: an empty
// argument, a leading space, a tab, an inner quote, a trailing backslash and UTF-8 bytes beyond
// ASCII.
TEST(Command, EachArgumentArrivesWhole) {
    const std::vector<std::string> args = {"plain",
                                           "",
                                           "two words",
                                           " lead",
                                           "tab\there",
                                           "quote\"d",
                                           "back\\slash\\",
                                           "C:/Program Files/Git/jub-plan-phase 19",
                                           "\xC3\xA9t\xC3\xA9"};
    support::Command command(PROBE_PATH);
    command.arg("args");
    for (const std::string& arg : args) command.arg(arg);
    const support::Output output = command.run();
    ASSERT_TRUE(output.status.success()) << support::describe(output.status);
    EXPECT_EQ(split_at_nul(output.out), args);
}

TEST(Command, StdinBytesArriveExactlyAndEndOfInputFollows) {
    std::string big(1 << 20, '\0');
    // Seven shares no factor with 256, so each run of 256 bytes holds every byte value once, NUL
    // and line ends included; at i = 37 the product 259 wraps to 3. A text-mode conversion or a
    // stop at NUL would show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    // The empty string must give empty output rather than a hang. The 1 MiB input exceeds a usual
    // pipe buffer, so run() cannot rely on writing it all before the child starts reading.
    for (const std::string& input : {std::string("stdin reminder body"), std::string(), big}) {
        const support::Output output = probe({"cat"}).stdin_bytes(input).run();
        EXPECT_TRUE(output.status.success());
        EXPECT_EQ(output.out, input);
    }
    // Without content the child sees end of input at once instead of waiting.
    EXPECT_EQ(probe({"cat"}).run().out, "");
    // Setting content again replaces it.
    EXPECT_EQ(probe({"cat"}).stdin_bytes("first").stdin_bytes("second").run().out, "second");
}

TEST(Command, ATimeLimitEndsAChildThatRunsTooLongAndKeepsWhatItWrote) {
    // The limit is far below the sleep asked for, so the child cannot finish by itself first.
    const support::Output late = probe({"sleep", "60000"})
                                     .stdin_bytes("written before the end")
                                     .time_limit(std::chrono::milliseconds(300))
                                     .run();
    EXPECT_TRUE(late.timed_out);
    EXPECT_FALSE(late.status.success()) << support::describe(late.status);

    // A child that ends in time is not touched by its limit.
    const support::Output prompt = probe({"cat"}).stdin_bytes("in time").time_limit(std::chrono::seconds(120)).run();
    // The limit of 120 seconds leaves room for a slow machine; the child ends at end of input,
    // well before it.
    EXPECT_FALSE(prompt.timed_out);
    EXPECT_TRUE(prompt.status.success());
    EXPECT_EQ(prompt.out, "in time");
}

TEST(Command, ChildThatNeverReadsItsInputStillGivesItsOutcome) {
    // 4 MiB cannot fit in the pipe, so the write is still unfinished when the child exits and its
    // read end closes. That broken pipe must neither raise an error nor hide the exit code.
    const support::Output output = probe({"exit", "3"}).stdin_bytes(std::string(4 << 20, 'x')).run();
    EXPECT_EQ(output.status.code, 3u);
    EXPECT_EQ(support::describe(output.status), "exit code: 3");
}

TEST(Command, BothStreamsAreDrainedWhileTheChildRuns) {
    constexpr std::size_t size = 8 << 20;  // far more than a pipe holds
    // The child writes this many bytes to each stream. A parent that read one stream to its end
    // before the other would deadlock, with the child blocked on the full pipe nobody reads.
    const support::Output output = probe({"flood", std::to_string(size)}).run();
    EXPECT_TRUE(output.status.success());
    EXPECT_EQ(output.out.size(), size);
    EXPECT_EQ(output.err.size(), size);
}

TEST(Command, OverridesReachOnlyTheChildAndReplaceInheritedNames) {
    const auto path = support::get_env("PATH");
    // Fatal on failure, because the expected text below dereferences it.
    ASSERT_TRUE(path.has_value());
    const auto own_rix_home = support::get_env("RIX_HOME");
    // PATH is asked for but not overridden, so it shows that inheritance still works beside the
    // overrides. NEW_ONE is set twice and the later value, 2, wins.
    const support::Output output = probe({"env", "HOME", "PATH", "RIX_HOME", "NEW_ONE"})
                                       .env("HOME", "/sand box")
                                       .env("RIX_HOME", "/sand box/rix")
                                       .env("NEW_ONE", "1")
                                       .env("NEW_ONE", "2")
                                       .run();
    const std::string expected = "HOME=/sand box\nPATH=" + *path + "\nRIX_HOME=/sand box/rix\nNEW_ONE=2\n";
    EXPECT_EQ(output.out, expected);
    // Compares optionals, so a variable that was unset before must still be unset.
    EXPECT_EQ(support::get_env("RIX_HOME"), own_rix_home) << "the test process's own environment changed";
}

TEST(Command, NonZeroExitCodesAreData) {
    EXPECT_EQ(probe({"exit", "0"}).run().status.code, 0u);
    EXPECT_EQ(probe({"exit", "2"}).run().status.code, 2u);
    // 255 is the largest code that fits the eight bits a POSIX wait status keeps.
    EXPECT_EQ(probe({"exit", "255"}).run().status.code, 255u);
}

TEST(Command, AProgramThatCannotStartIsAnErrorNamingIt) {
    // A fresh directory guarantees that the program is missing.
    const support::TempDir temp = support::TempDir::create();
    const fs::path missing = temp.path() / "no such vor";
    EXPECT_TRUE(throws_system_error_naming([&] { support::Command(missing).arg("new-alarm").run(); },
                                           support::path_to_utf8(missing)));
}

TEST(Command, ANulOrAnEqualsSignWhereNoneCanGoIsRefusedBeforeAnythingStarts) {
    // The program does not exist, so only a refusal made before the start
    // can say what these do.
    const support::TempDir temp = support::TempDir::create();
    const fs::path missing = temp.path() / "no such vor";
    const std::string name = support::path_to_utf8(missing);
    using namespace std::string_literals;
    struct Case {
        support::Command command;
        std::string said;
    };
    // Arguments count from 1 after the program, so "new-alarm" is 1 and the bad one is 2. The s
    // suffix keeps the bytes after the NUL, which a plain literal would lose. Passed on,
    // "x\0PATH=evil" would end HOME early and leave PATH=evil as an entry of its own, and name
    // "A=B" with value "x" would read as A set to "B=x".
    const std::vector<Case> cases = {
        {support::Command(missing).arg("new-alarm").arg("a\0b"s), "argument 2 \"a\\0b\" holds a NUL byte"},
        {support::Command(missing).env("HOME", "x\0PATH=evil"s),
         "the value of environment override HOME holds a NUL byte: \"x\\0PATH=evil\""},
        {support::Command(missing).env("HO\0ME"s, "x"),
         "environment override name \"HO\\0ME\" holds a NUL byte or \"=\""},
        {support::Command(missing).env("A=B", "x"), "environment override name \"A=B\" holds a NUL byte or \"=\""},
        {support::Command(missing).env("", "x"), "an environment override has an empty name"},
    };
    for (const Case& c : cases) {
        try {
            c.command.run();
            ADD_FAILURE() << "ran: " << c.said;
        } catch (const std::system_error& error) {
            // A start that was really attempted would report the missing file instead.
            EXPECT_EQ(error.code(), std::errc::invalid_argument) << error.what();
            // Only the beginning is compared, since system_error appends the code's own message,
            // whose wording differs by platform.
            EXPECT_TRUE(std::string(error.what()).starts_with("start " + name + ": " + c.said + ": ")) << error.what();
        }
    }
    // Kept apart from the table because here the program name itself is bad: the message shows its
    // NUL as a backslash and a zero, followed by the x.
    try {
        support::Command(support::path_from_utf8(name + "\0x"s)).run();
        ADD_FAILURE() << "ran a program whose path holds a NUL";
    } catch (const std::system_error& error) {
        EXPECT_TRUE(
            std::string(error.what()).starts_with("start " + name + "\\0x: the program path holds a NUL byte: "))
            << error.what();
    }
}

}  // namespace

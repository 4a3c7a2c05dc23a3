// The runner where only POSIX can put it: its report on a pseudo-terminal, on
// /dev/full, into a pipe whose reader has gone and through a descriptor's
// name; signals while it writes the JUnit report, and limits that keep it
// from watching for them.

#include "selftest/common/started_process.hpp"
#include "selftest/common/test_files.hpp"
#include "selftest/common/test_platform.hpp"
#include "selftest/common/testkit_demo_runs.hpp"

#include "support/command.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using demo_runs::Env;
using demo_runs::green;
using demo_runs::Lines;
using demo_runs::run_demo;
using demo_runs::steered;

// Runs `sh -c script` with `shell_args`, the demo's path and `args` following
// as $1, $2, ...
support::Output run_demo_in_shell(const std::string& script, const Lines& shell_args, const Lines& args) {
    support::Command command("/bin/sh");
    command.arg("-c").arg(script).arg("sh");
    for (const std::string& arg : shell_args) {
        command.arg(arg);
    }
    command.arg(TESTKIT_DEMO_PATH);
    for (const std::string& arg : args) {
        command.arg(arg);
    }
    return steered(std::move(command), {}).run();
}

struct TerminalCase {
    std::string label;
    Lines args;
    Env env;
    Lines out_has;  // none: what the terminal showed must hold no escape sequence at all
};

// Runs the program in argv[1:] on a pseudo-terminal, writes what the
// terminal showed and exits with the program's status.
const char* const on_terminal = R"(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
shown = b""
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(shown)
sys.exit(os.WEXITSTATUS(status))
)";

TEST(TestkitRunner, ColoursByItselfOnATerminalUnlessNoColorIsSet) {
    if (std::string_view(PYTHON3_PATH).empty()) {
        GTEST_SKIP() << "this build has no python3 to provide a pseudo-terminal";
    }
    const std::vector<TerminalCase> cases = {
        {"automatic", {}, {{"NO_COLOR", ""}}, {"test alpha_passes ... " + green("ok")}},
        {"NO_COLOR", {}, {{"NO_COLOR", "1"}}, {}},
        {"never", {"--color", "never"}, {{"NO_COLOR", ""}}, {}},
    };
    for (const TerminalCase& c : cases) {
        SCOPED_TRACE(c.label);
        support::Command command(PYTHON3_PATH);
        command.arg("-c").arg(on_terminal).arg(TESTKIT_DEMO_PATH).arg("--exact").arg("alpha_passes");
        for (const std::string& arg : c.args) {
            command.arg(arg);
        }
        const support::Output output = steered(std::move(command), c.env).run();
        EXPECT_EQ(output.status.code, 0u) << output.err;
        EXPECT_NE(output.out.find("test result: "), std::string::npos) << output.out;
        if (c.out_has.empty()) {
            EXPECT_EQ(output.out.find('\x1b'), std::string::npos) << output.out;
        }
        for (const std::string& part : c.out_has) {
            EXPECT_NE(output.out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << output.out;
        }
    }
}

TEST(TestkitRunner, FailsWhenTheReportCannotBeWritten) {
    const support::TempDir temp = support::TempDir::create();
    const std::string fifo = (temp.path() / "ready").string();
    // The shell opens both ends of a pipe (a FIFO opened for reading and
    // writing at once, so that the writing end opens without waiting) and
    // closes the reading end before it starts the demo: no process holds
    // it, so the demo's first write meets a pipe nobody reads. (A shell
    // pipeline whose reader closes its end is not enough: the shell that
    // forked the reader may not have closed its own copy yet.)
    const std::string closed_pipe =
        R"(fifo=$1; shift; mkfifo "$fifo" || exit 99
exec 3<>"$fifo" 4>"$fifo" 3<&-
"$@" >&4 4>&-; echo "demo status $?" >&2)";
    const std::vector<Lines> cases = {{"alpha"}, {"--list"}, {"--help"}};
    for (const Lines& args : cases) {
        SCOPED_TRACE(args.front());
        const support::Output plain = run_demo(args);
        EXPECT_EQ(plain.status.code, 0u);
        EXPECT_NE(plain.out, "");

        const support::Output full = run_demo_in_shell(R"(exec "$@" > /dev/full)", {}, args);
        EXPECT_EQ(full.status.code, 101u);
        EXPECT_EQ(full.status.signal, 0);
        EXPECT_EQ(full.err, "error: could not write the report to standard output\n");

        std::filesystem::remove(fifo);
        const support::Output piped = run_demo_in_shell(closed_pipe, {fifo}, args);
        EXPECT_EQ(piped.err, "error: could not write the report to standard output\ndemo status 101\n");
    }
}

TEST(TestkitRunner, WritesAJUnitReportIntoAPipeInPlace) {
    // As with --junit /dev/stdout: renaming a report over the pipe would put
    // a plain file in its place, and the reader would never see the report.
    const support::TempDir temp = support::TempDir::create();
    const std::filesystem::path fifo = temp.path() / "report pipe";
    support::Command command("/bin/sh");
    command.arg("-c")
        .arg(R"(fifo=$1; shift; mkfifo "$fifo" || exit 99; cat "$fifo" & "$@" --junit "$fifo" > /dev/null; wait)")
        .arg("sh")
        .arg(fifo.string())
        .arg(TESTKIT_DEMO_PATH)
        .arg("alpha_passes");
    // Bounded, so that a report that never reaches the pipe fails the test
    // instead of leaving cat waiting.
    const support::Output output = steered(std::move(command), {}).time_limit(std::chrono::seconds(30)).run();
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.status.code, 0u) << output.err;
    EXPECT_NE(output.out.view().find("<testcase name=\"alpha_passes\""), std::string_view::npos) << output.out;
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));
}

TEST(TestkitRunner, AppendsAJUnitReportToTheFileStandardOutputAppendsTo) {
    // A CI log the shell opened for appending: the report joins what was
    // there and what the run printed, rather than replacing them. It is
    // written before the summary, whose verdict counts it.
    const support::TempDir temp = support::TempDir::create();
    const std::filesystem::path log = temp.path() / "ci.log";
    const support::Output run =
        run_demo_in_shell(R"(log=$1; shift; printf 'earlier CI log\n' > "$log"; "$@" >> "$log")", {log.string()},
                          {"--exact", "alpha_passes", "--junit", "/dev/stdout"});
    EXPECT_EQ(run.status.code, 0u) << run.err;
    const std::string written = read_file(log);
    EXPECT_TRUE(written.starts_with("earlier CI log\n\nrunning 1 test\ntest alpha_passes ... ok\n")) << written;
    const std::size_t summary = written.find("\ntest result: ok. 1 passed;");
    const std::size_t report = written.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite");
    const std::size_t report_end = written.find("</testsuite>\n");
    EXPECT_TRUE(report != std::string::npos && report_end != std::string::npos && report_end < summary) << written;
    EXPECT_NE(summary, std::string::npos) << written;
    EXPECT_EQ(tree(temp.path()), std::set<std::string>{"ci.log"});
}

// The entries of `folder` whose names end in ".tmp".
std::vector<std::string> new_files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const std::string& name : tree(folder)) {
        if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

TEST(TestkitRunner, AnInterruptWhileTheJUnitReportIsWrittenLeavesNoNewFileBesideIt) {
    // Under a file size limit smaller than its report, the demo holds itself
    // at the write that meets the limit: stopped, after the tests and before
    // the summary, with the report's new file beside it part written. It is
    // interrupted there and let go; the thread that wrote stays held, so the
    // report can neither be finished nor given up before the interrupt is
    // taken.
    constexpr int limit = 64 * 1024;
    for (const int interrupt : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(interrupt));
        const support::TempDir temp = support::TempDir::create();
        const std::filesystem::path reports = temp.path() / "reports";
        std::filesystem::create_directory(reports);
        StartedProcess demo(WITH_LIMITS_PATH,
                            {"fsize=" + std::to_string(limit), "--", TESTKIT_DEMO_PATH, "--junit",
                             (reports / "report.xml").string()},
                            {"TESTKIT_DEMO_TABLE=large", "TESTKIT_DEMO_OUTPUT_MIB=1",
                             "TESTKIT_DEMO_HOLD_AT_FILE_LIMIT=1", "TESTKIT_THREADS=1", "TESTKIT_NOCAPTURE=0"},
                            temp.path() / "out", temp.path() / "err");
        ASSERT_TRUE(demo.wait_for_stop()) << "the demo ended before its report met the limit, wait status "
                                          << demo.wait() << "; it said: " << read_file(temp.path() / "err");
        const std::vector<std::string> written = new_files_in(reports);
        ASSERT_EQ(written.size(), 1u) << "in " << reports;
        const std::string part = read_file(reports / written.front());
        EXPECT_EQ(part.size(), static_cast<std::size_t>(limit));
        EXPECT_TRUE(part.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite")) << part.substr(0, 80);
        demo.signal(interrupt);
        demo.signal(SIGCONT);
        const int status = demo.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == interrupt) << "wait status " << status;
        EXPECT_EQ(tree(reports), std::set<std::string>{});
        EXPECT_EQ(read_file(temp.path() / "out"), "\nrunning 1 test\ntest prints_a_lot ... ok\n");
    }
}

TEST(TestkitRunner, AWatchForInterruptsThatCannotStartEndsTheRunWithAMessage) {
    struct Case {
        std::string label;
        Lines limits;
        bool root_exempt;
    };
    const std::vector<Case> cases = {
        // A new thread's stack is as large as the stack limit, here larger
        // than the whole address space allowed.
        {"address space", {"stack=68719476736", "as=17179869184"}, false},
        {"processes", {"nproc=1"}, true},
    };
    if (address_sanitized || thread_sanitized) {
        GTEST_SKIP() << "a sanitizer's runtime cannot start within these limits";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.root_exempt && ::geteuid() == 0) {
            std::cout << "skipped " << c.label << ": root is not held to this limit\n";
            continue;
        }
        Lines args = c.limits;
        args.insert(args.end(), {"--", TESTKIT_DEMO_PATH, "--exact", "alpha_passes"});
        support::Command command(WITH_LIMITS_PATH);
        for (const std::string& arg : args) command.arg(arg);
        const support::Output run = steered(std::move(command), {}).run();
        EXPECT_EQ(run.status.code, 101u) << run.err;
        EXPECT_EQ(run.status.signal, 0);
        EXPECT_EQ(run.out.view(), "");
        EXPECT_TRUE(
            run.err.view().starts_with("error: cannot watch for interrupts: start the thread that waits for "
                                       "the interrupt signals: "))
            << run.err;
    }
}

}  // namespace

// Command where only POSIX can put it: descriptors, signals, process groups
// and what a child leaves behind, and programs the system refuses to run.

#include "selftest/common/child_processes.hpp"
#include "selftest/common/inherited_descriptors.hpp"
#include "selftest/common/probe_command.hpp"
#include "selftest/common/system_error_check.hpp"
#include "selftest/common/test_files.hpp"
#include "selftest/common/test_platform.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(Command, ChildrenStartedAtOnceSeeOnlyTheirOwnStandardStreams) {
    // While other threads keep spawning, every child must hold its own
    // descriptors 0, 1 and 2 and nothing new: another child's pipe end would
    // keep that child's output open and hang its reader.
    const std::string expected = inherited_descriptors();
    std::vector<std::string> listings(4 * 8);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) listings[t * 8 + i] = probe({"fds"}).stdin_bytes("x").run().out;
        });
    }
    threads.clear();
    for (const std::string& listing : listings) EXPECT_EQ(listing, expected);
}

TEST(Command, AChildKilledByASignalIsNeverASuccess) {
    const support::ExitStatus killed = probe({"signal", "9"}).run().status;
    EXPECT_FALSE(killed.success());
    EXPECT_NE(killed.code, 0u);
    EXPECT_EQ(support::describe(killed), "signal: 9 (SIGKILL)");
}

TEST(Command, ChildStartsWithDefaultSignalHandlingWhateverTheParentHad) {
    // SIGPIPE and the last real-time signal ignored here, SIGTERM blocked:
    // the child must still be killable by all three.
    struct sigaction ignore {};
    struct sigaction previous_pipe {};
    struct sigaction previous_last {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_pipe);
    ::sigaction(SIGRTMAX, &ignore, &previous_last);
    sigset_t term;
    sigset_t old_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &old_mask);
    const support::ExitStatus piped = probe({"signal", "13"}).run().status;
    const support::ExitStatus termed = probe({"signal", "15"}).run().status;
    const support::ExitStatus last = probe({"signal", std::to_string(SIGRTMAX)}).run().status;
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGRTMAX, &previous_last, nullptr);
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
    EXPECT_EQ(support::describe(piped), "signal: 13 (SIGPIPE)");
    EXPECT_EQ(support::describe(termed), "signal: 15 (SIGTERM)");
    EXPECT_EQ(last.signal, SIGRTMAX);
}

TEST(Command, ExitCodesSurviveAnInheritedIgnoredSigchld) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &previous);
    const support::ExitStatus status = probe({"exit", "7"}).run().status;
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(status.code, 7u);
}

// The processes whose command line is `command_line`, its words ended by
// NULs as /proc shows them.
std::vector<pid_t> processes_running(const std::string& command_line) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        if (read_file(entry.path() / "cmdline") == command_line)
            pids.push_back(std::stoi(entry.path().filename().string()));
    }
    return pids;
}

// `seconds` for a sleeper of this test process, with its process id as
// further decimals: the same test run elsewhere on the machine at the same
// time has sleepers of its own, which are never taken for this one's.
std::string own_seconds(const std::string& seconds) {
    return seconds + std::to_string(::getpid());
}

// The command line of `sleep SECONDS` as /proc shows it.
std::string sleeping(const std::string& seconds) {
    return std::string("sleep") + '\0' + seconds + '\0';
}

// Runs `command` under `limit`, and again under four times the limit, up to
// 8 s, while the limit ran out before the child said anything on standard
// error: a run cut short before the child got going proves nothing.
support::Output run_once_started(const support::Command& command, std::chrono::milliseconds limit) {
    for (;; limit *= 4) {
        support::Output output = support::Command(command).time_limit(limit).run();
        if (!output.err.view().empty() || limit >= std::chrono::seconds(8)) return output;
    }
}

TEST(Command, WhatTheChildLeftWritingAfterItExitedIsKeptOnlySoFarAndEnded) {
    // The helper starts writing once the shell is gone, and never stops: only
    // the bound on what is kept after the exit ends the run before the
    // hour-long grace.
    const support::Output output = support::Command("/bin/sh")
                                       .arg("-c")
                                       .arg("(while kill -0 $$ 2>/dev/null; do sleep 0.01; done; exec yes) & exit 0")
                                       .output_grace(std::chrono::hours(1))
                                       .run();
    EXPECT_TRUE(output.status.success());
    EXPECT_TRUE(output.cut_after_exit);
    EXPECT_TRUE(output.output_held);
    EXPECT_TRUE(output.out.view().starts_with("y\ny\n"));
    EXPECT_FALSE(output.leftovers.empty());
}

TEST(Command, ATimeLimitEndsTheChildsDescendantsAndStopsWaitingForTheirPipes) {
    // The shell leaves one sleeper in its process group and one that left it
    // with setsid, and then says it started; both hold the pipes. The limit
    // ends the first and stops waiting for the second.
    const std::string in_group_seconds = own_seconds("31.4159");
    const std::string escaped_seconds = own_seconds("31.2718");
    const std::string in_group = sleeping(in_group_seconds);
    const std::string escaped = sleeping(escaped_seconds);
    const support::Output output =
        run_once_started(support::Command("/bin/sh").arg("-c").arg("setsid sleep " + escaped_seconds + " & sleep " +
                                                                   in_group_seconds + " & echo started >&2; wait"),
                         std::chrono::milliseconds(500));
    EXPECT_TRUE(output.timed_out);
    EXPECT_EQ(output.err, "started\n");
    EXPECT_EQ(support::describe(output.status), "signal: 9 (SIGKILL)");
    // A killed process may take a moment to leave /proc, longer on a busy
    // machine; one that was not killed would stay there for half a minute.
    for (int i = 0; i < 500 && !processes_running(in_group).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(processes_running(in_group).empty());
    if (finds_what_left_the_group) {
        EXPECT_TRUE(processes_running(escaped).empty());
    } else {
        for (const pid_t pid : processes_running(escaped)) ::kill(pid, SIGKILL);
    }
}

struct TreeCase {
    const char* name;
    std::vector<std::string> command;  // run as it is
    std::string marker;                // the command line of what must not outlive the run, NULs between words
    std::optional<std::chrono::milliseconds> limit;
    std::size_t leftovers;  // named in Output::leftovers
};

TEST(Command, WhateverTheChildStartedIsEndedBeforeTheRunReturns) {
    if (!finds_what_left_the_group) GTEST_SKIP() << "only the child's process group is reached on this system";
    using std::chrono::milliseconds;
    const std::string fault_child = FAULT_CHILD_PATH;
    // What the stuck helper says once it is stuck, and so, with its path, its
    // command line: this process's own, as the sleepers' seconds are.
    const std::string stuck_says = "started " + own_seconds("") + "\n";
    const std::string stuck = fault_child + '\0' + "vfork-stuck" + '\0' + stuck_says + '\0';
    std::vector<TreeCase> cases = {
        // Double-forked into sessions of their own, re-parented while the run
        // is ended; the child itself never exits.
        {"escapees",
         {"/bin/sh", "-c",
          "echo started >&2; i=0; while [ $i -lt 100 ]; do ( setsid sh -c 'exec sleep " + own_seconds("41.0001") +
              "' & ); i=$((i+1)); done; exec sleep " + own_seconds("41.0002")},
         sleeping(own_seconds("41.0001")),
         milliseconds(1000),
         0},
        // A daemon that holds no pipe and left the group, after the child exited.
        {"daemon",
         {"/bin/sh", "-c",
          "( setsid sh -c 'exec </dev/null >/dev/null 2>&1; exec sleep " + own_seconds("41.0003") +
              "' & ); echo started >&2"},
         sleeping(own_seconds("41.0003")),
         std::nullopt,
         1},
        // A vfork parent that never gets its child back: neither stops at a signal but SIGKILL.
        {"vfork", {fault_child, "vfork-stuck", stuck_says}, stuck, milliseconds(500), 0},
    };
    if (fs::exists("/usr/bin/strace")) {
        cases.push_back({"traced",
                         {"/usr/bin/strace", "-f", "-o", "/dev/null", fault_child, "vfork-stuck", stuck_says},
                         stuck,
                         milliseconds(500),
                         0});
    }
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // ThreadSanitizer's runtime turns the helper's vfork into a fork.
        if (thread_sanitized && c.command.back() == stuck_says) continue;
        support::Command command(c.command.front());
        for (std::size_t i = 1; i < c.command.size(); ++i) command.arg(c.command[i]);
        command.output_grace(milliseconds(100));
        const support::Output output = c.limit ? run_once_started(command, *c.limit) : command.run();
        EXPECT_EQ(output.err, c.command.back() == stuck_says ? stuck_says : "started\n");
        EXPECT_EQ(output.timed_out, c.limit.has_value());
        // Everything was reaped before run() returned: no waiting here.
        EXPECT_EQ(processes_running(c.marker), std::vector<pid_t>{});
        if (c.leftovers > 0) {
            // Named by what it ran when it was ended: the shell, or sleep once the shell had executed it.
            ASSERT_EQ(output.leftovers.size(), c.leftovers);
            EXPECT_NE(output.leftovers.front().pid, 0);
            EXPECT_FALSE(output.leftovers.front().name.empty());
        }
    }
}

TEST(Command, OneRunsEndingNeverTouchesAnotherRunsChildren) {
    if (!finds_what_left_the_group) GTEST_SKIP() << "the daemons would be out of reach on this system";
    // One thread keeps starting children whose daemons are ended, the other
    // children that must come through whole, so that endings race starts.
    std::atomic<bool> done{false};
    std::jthread ender([&] {
        while (!done) {
            support::Command("/bin/sh")
                .arg("-c")
                .arg("( setsid sleep 41.0004 </dev/null >/dev/null 2>&1 & )")
                .output_grace(std::chrono::milliseconds(0))
                .run();
        }
    });
    for (int i = 0; i < 150; ++i) {
        const support::Output output = probe({"cat"}).stdin_bytes("run " + std::to_string(i)).run();
        ASSERT_TRUE(output.status.success()) << support::describe(output.status) << " in run " << i;
        ASSERT_EQ(output.out, "run " + std::to_string(i));
        ASSERT_TRUE(output.leftovers.empty());
    }
    done = true;
}

TEST(Command, AProgramTheSystemRefusesToRunIsAnErrorWithItsCauseAndLeavesNoChild) {
    const support::TempDir temp = support::TempDir::create();
    const fs::path not_executable = temp.path() / "plain file";
    const fs::path not_a_program = temp.path() / "bad format";
    support::write_file(not_executable, "#!/bin/sh\n");
    support::write_file(not_a_program,
                        "\x7f"
                        "ELF but no more");
    fs::permissions(not_a_program, fs::perms::owner_all);
    const std::pair<fs::path, std::errc> cases[] = {
        {not_executable, std::errc::permission_denied},
        {not_a_program, std::errc::executable_format_error},
    };
    const std::vector<std::string> before = children_of_this_process();
    for (const auto& [program, cause] : cases) {
        // Copied in, as clang 14 cannot capture a structured binding.
        EXPECT_TRUE(throws_system_error_naming([path = program] { support::Command(path).run(); }, program.string(),
                                               std::make_error_code(cause)));
        // The child that failed to execute is reaped before the error.
        EXPECT_EQ(children_of_this_process(), before);
    }
}

TEST(Command, AScriptWhoseInterpreterCannotStartSaysSoRatherThanThatItIsMissing) {
    const support::TempDir temp = support::TempDir::create();
    const std::pair<std::string, std::string> cases[] = {
        {"#!/bin/sh\r\necho hi\r\n",
         "(a script with Windows line ends: its first line names the interpreter \"/bin/sh\\r\", carriage return "
         "included; convert the script to LF line ends)"},
        {"#! /no/such/interp -x\necho hi\n",
         "(a script whose interpreter /no/such/interp, named on its first line, does not exist)"},
    };
    for (const auto& [text, said] : cases) {
        const fs::path script = temp.path() / "script.sh";
        support::write_file(script, text);
        fs::permissions(script, fs::perms::owner_all);
        try {
            support::Command(script).run();
            ADD_FAILURE() << "started " << text;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
            EXPECT_EQ(std::string(error.what()),
                      "start " + script.string() + " " + said + ": " + error.code().message());
        }
    }
}

// The signal may be taken on any thread of the process: a lock-free atomic
// is safe both in a handler and across threads.
std::atomic<int> signals_taken{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void count_signal(int) {
    signals_taken.fetch_add(1, std::memory_order_relaxed);
}

TEST(Command, StartsHoldWhileSignalsInterruptTheParent) {
    // A handler without SA_RESTART makes the parent's waits return early;
    // every start must still see its child execute, and every child must get
    // its bytes, while another thread keeps signalling the process.
    struct sigaction count {};
    struct sigaction previous {};
    count.sa_handler = count_signal;
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &count, &previous), 0);
    std::atomic<bool> done{false};
    std::jthread storm([&] {
        while (!done) {
            ::kill(::getpid(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (int i = 0; i < 100; ++i) {
        const std::string body = "body " + std::to_string(i);
        const support::Output output = probe({"cat"}).stdin_bytes(body).run();
        EXPECT_EQ(output.out, body);
        EXPECT_TRUE(output.status.success()) << support::describe(output.status);
    }
    done = true;
    storm.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GT(signals_taken.load(), 0);
}

}  // namespace

// Faults injected around the harness: new_alarm_intake run a hundred times at
// full width against a CLI that answers late, children that misbehave on
// their streams, a report that cannot be written, temp dirs that cannot be
// made or were made hard to remove. Each must end in its promised outcome
// with nothing lost, hung or left behind.

#include "selftest/common/child_processes.hpp"
#include "selftest/common/inherited_descriptors.hpp"
#include "selftest/common/started_process.hpp"
#include "selftest/common/test_files.hpp"
#include "selftest/common/test_platform.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int looped_runs = 100;
constexpr std::size_t mebibyte = 1 << 20;

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = "0123456789abcdef"[i % 16];
    return bytes;
}

// Bytes compared without printing megabytes when they differ.
::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected, first difference at offset " << at;
}

std::size_t occurrences(std::string_view text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The suite with its sandboxes in `tmp` and jitter_vor as its CLI.
support::Command suite(const fs::path& tmp, const std::vector<std::string>& args = {"--test-threads", "64"}) {
    support::Command command(NEW_ALARM_INTAKE_PATH);
    for (const std::string& arg : args) command.arg(arg);
    command.env("TMPDIR", tmp.string());
    command.env("VOR_EXE", JITTER_VOR_PATH);
    return command;
}

// While alive, orphans of this process's children are handed to this
// process instead of to init, so a grandchild that outlived its parent
// unreaped shows up here.
class AdoptingOrphans {
public:
    AdoptingOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptingOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    AdoptingOrphans(const AdoptingOrphans&) = delete;
    AdoptingOrphans& operator=(const AdoptingOrphans&) = delete;
};

TEST(Intake, AHundredRunsAtFullWidthPassLeaveNothingAndLeakNoDescriptor) {
    const AdoptingOrphans adopting;
    const std::vector<std::string> before = children_of_this_process();
    const support::TempDir scratch = support::TempDir::create();
    support::Command command = suite(scratch.path());
    // Each CLI checks that it holds nothing but what every child may hold,
    // while the suite's other threads are spawning and writing sandbox files.
    command.env("JITTER_VOR_FDS", inherited_descriptors());
    for (int run = 0; run < looped_runs; ++run) {
        const support::Output output = command.run();
        const std::string_view report = output.out;
        const std::string_view err = output.err;
        ASSERT_EQ(output.status.code, 0u) << "run " << run << ":\n" << report << err;
        ASSERT_NE(report.find("3 passed; 0 failed"), std::string::npos) << "run " << run << ":\n" << report;
        ASSERT_TRUE(fs::is_empty(scratch.path())) << "run " << run << " left a sandbox behind";
    }
    EXPECT_EQ(children_of_this_process(), before);
}

struct InterruptCase {
    int signal;
    bool keep;
};

#ifdef SECCOMP_RUN_PATH
TEST(Intake, InASandboxThatRefusesAWayToStartTheSuiteFallsBackAndStillEndsWhatVorLeft) {
    if (!finds_what_left_the_group) GTEST_SKIP() << "this build starts every vor in a process group of its own";
    // LeakSanitizer stops the world from a clone that shares memory, which
    // the sandbox refuses.
    if (address_sanitized || thread_sanitized)
        GTEST_SKIP() << "a sanitizer's runtime needs the start the sandbox refuses";
    // "shared": a clone that shares memory, neither a thread nor a vfork, is
    // refused, which nothing of the suite uses, so the keeper holds the
    // whole tree; "fork": a fork is refused too, so no keeper starts, and vor
    // then starts in a process group of its own, where what it leaves is
    // ended with the group.
    for (const char* sandbox : {"shared", "fork"}) {
        SCOPED_TRACE(sandbox);
        const support::TempDir scratch = support::TempDir::create();
        support::Command command(SECCOMP_RUN_PATH);
        command.arg(sandbox).arg(NEW_ALARM_INTAKE_PATH);
        command.env("TMPDIR", scratch.path().string());
        command.env("VOR_EXE", FAKE_VOR_PATH);
        command.env("FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED MSYS-mangled");
        command.env("FAKE_VOR_LEAVE", "held");
        command.env("FAKE_VOR_LEAVE_MS", "600000");
        command.env("VOR_OUTPUT_GRACE", "0.1");
        const support::Output output = command.run();
        const std::string report = output.out.str();
        ASSERT_EQ(output.status.code, 101u) << report << output.err;
        // The rejection test fails on exit code 0; the two others pass, each
        // with its helper ended and named.
        EXPECT_NE(report.find("2 passed; 1 failed"), std::string::npos) << report;
        const std::string named = std::string(sandbox) == "shared" ? "(fake_vor)" : "(process group ";
        EXPECT_NE(report.find("warning: stdin_body_accepted: vor left 1 process running after it exited, holding "
                              "its output open, and the suite ended it: "),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find(named), std::string::npos) << report;
        EXPECT_TRUE(fs::is_empty(scratch.path()));
        EXPECT_TRUE(output.leftovers.empty());
    }
}
#endif

TEST(Intake, AnInterruptEndsTheCliAndTheSuiteBySignalLeavingNoHome) {
    const AdoptingOrphans adopting;
    const std::vector<std::string> before = children_of_this_process();
    const InterruptCase cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGINT, true}};
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(::strsignal(c.signal) + std::string(c.keep ? " with --keep-tmp" : ""));
        const support::TempDir scratch = support::TempDir::create();
        const fs::path tmp = scratch.path() / "tmp";
        fs::create_directory(tmp);
        const fs::path ready = scratch.path() / "ready";
        ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
        std::vector<std::string> args = {"--exact", "stdin_body_accepted"};
        if (c.keep) args.push_back("--keep-tmp");
        std::vector<std::string> env = {
            "TMPDIR=" + tmp.string(),   "VOR_EXE=" FAKE_VOR_PATH, "FAKE_VOR_READY=" + ready.string(),
            "FAKE_VOR_SLEEP_MS=600000", "TESTKIT_KEEP_TMP=0",     "VOR_TIMEOUT="};
        // Where the whole tree is held, the CLI leaves a daemon that left its
        // group and holds none of its streams: the interrupt must end that
        // one too.
        if (finds_what_left_the_group) env.insert(env.end(), {"FAKE_VOR_LEAVE=detached", "FAKE_VOR_LEAVE_MS=600000"});
        StartedProcess suite(NEW_ALARM_INTAKE_PATH, args, env, scratch.path() / "out", scratch.path() / "err");
        // Opening the FIFO waits for the CLI to open it, so the signal comes
        // while the CLI is sleeping.
        EXPECT_EQ(read_file(ready), "ready\n");
        suite.signal(c.signal);
        const int status = suite.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "wait status " << status;
        const std::string err = read_file(scratch.path() / "err");
        const std::string line = "interrupted by " + std::string(c.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                 "; not finished: stdin_body_accepted\n";
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path());
        if (c.keep) {
            ASSERT_EQ(left.size(), 1u) << err;
            EXPECT_EQ(err, line + "kept sandbox home: " + left.front().string() + "\n");
            EXPECT_TRUE(fs::is_directory(left.front() / "rix"));
        } else {
            EXPECT_EQ(left, std::vector<fs::path>{}) << err;
            EXPECT_EQ(err, line);
        }
        EXPECT_EQ(read_file(scratch.path() / "out"), "\nvor: " FAKE_VOR_PATH " (VOR_EXE)\n\nrunning 1 test\n");
        // The CLI or its daemon, had either outlived the suite, would have
        // been handed to this process.
        EXPECT_EQ(children_of_this_process(), before);
    }
}

struct StreamCase {
    std::string name;
    support::Command command;
    std::string out;
    std::string err;
    support::ExitStatus status;
};

StreamCase make_case(std::string name, const fs::path& program, std::vector<std::string> args, std::string input,
                     std::string out, std::string err, support::ExitStatus status) {
    support::Command command(program);
    for (std::string& arg : args) command.arg(std::move(arg));
    command.stdin_bytes(std::move(input));
    return {std::move(name), std::move(command), std::move(out), std::move(err), status};
}

TEST(Command, EachMisbehavingChildGivesItsOutcomeAndEveryByteItWrote) {
    const std::string input = pattern(mebibyte);
    const std::string flood(64 * mebibyte, 'x');
    const StreamCase cases[] = {
        make_case("closes stdin at once", FAULT_CHILD_PATH, {"close-stdin", "closed"}, input, "closed", "", {0, 0}),
        make_case("exits after 10 bytes of 1 MiB", FAULT_CHILD_PATH, {"read-exit", "10", "4"}, input,
                  input.substr(0, 10), "", {4, 0}),
        make_case("writes 64 MiB to both streams", PROBE_PATH, {"flood", std::to_string(flood.size())}, "", flood,
                  flood, {0, 0}),
        make_case("killed by a signal while fed", FAULT_CHILD_PATH, {"signal", "partial", "9"}, input, "partial",
                  "partial", {128 + 9, 9}),
        make_case("closes stdout, writes on to stderr", FAULT_CHILD_PATH,
                  {"close-stdout", "before", std::to_string(mebibyte), "5"}, input, "before", pattern(mebibyte),
                  {5, 0}),
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const support::Output output = c.command.run();
        EXPECT_EQ(output.status.code, c.status.code);
        EXPECT_EQ(output.status.signal, c.status.signal);
        EXPECT_TRUE(same_bytes(output.out, c.out));
        EXPECT_TRUE(same_bytes(output.err, c.err));
    }
}

TEST(Intake, AReportThatCannotBeWrittenEndsIn101WithoutACrash) {
    const support::TempDir scratch = support::TempDir::create();
    for (const std::string redirect : {">/dev/full", ">&-"}) {
        SCOPED_TRACE(redirect);
        const support::Output output = support::Command("/bin/sh")
                                           .arg("-c")
                                           .arg("exec \"$0\" --test-threads 64 " + redirect)
                                           .arg(NEW_ALARM_INTAKE_PATH)
                                           .env("TMPDIR", scratch.path().string())
                                           .env("VOR_EXE", JITTER_VOR_PATH)
                                           .run();
        const std::string_view err = output.err;
        EXPECT_EQ(output.status.code, 101u) << err;
        EXPECT_EQ(output.status.signal, 0);
        EXPECT_NE(err.find("could not write the report"), std::string::npos) << err;
        EXPECT_TRUE(fs::is_empty(scratch.path()));
    }
}

TEST(Intake, ACaptureThatRunsOutOfMemoryFailsItsTestKeepingWhatItHas) {
    if (address_sanitized || thread_sanitized) GTEST_SKIP() << "a sanitizer's runtime needs more address space";
    // The suite runs under a limit on its address space, below what the
    // CLI prints; the limit is set in a child, never in this process.
    const support::TempDir scratch = support::TempDir::create();
    const fs::path cli = scratch.path() / "flooding-vor";
    support::write_file(cli, std::string("#!/bin/sh\nexec ") + PROBE_PATH + " flood 2000000000\n");
    fs::permissions(cli, fs::perms::owner_all);
    const fs::path tmp = scratch.path() / "tmp";
    fs::create_directory(tmp);
    support::Command command(WITH_LIMITS_PATH);
    command.arg("as=400000000").arg("--").arg(NEW_ALARM_INTAKE_PATH).arg("--exact").arg("stdin_body_accepted");
    command.env("TMPDIR", tmp.string());
    command.env("VOR_EXE", cli.string());
    const support::Output output = command.run();
    const std::string report = output.out.str();
    EXPECT_EQ(output.status.code, 101u) << report << output.err;
    EXPECT_NE(report.find("vor's output could not all be kept: memory ran out while capturing the output; kept "),
              std::string::npos)
        << report.substr(0, 4096);
    EXPECT_NE(report.find("; vor was ended"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(Intake, ATempDirThatCannotBeMadeFailsEachTestNamingItsPath) {
    const support::TempDir scratch = support::TempDir::create();
    support::write_file(scratch.path() / "a file", "");
    std::vector<fs::path> unusable = {scratch.path() / "missing dir", scratch.path() / "a file" / "tmp"};
    // Root may write into a read-only directory, so only others try one; a
    // path below a regular file fails for root too.
    if (::geteuid() != 0) {
        fs::create_directory(scratch.path() / "read-only dir");
        fs::permissions(scratch.path() / "read-only dir", fs::perms::owner_read | fs::perms::owner_exec);
        unusable.push_back(scratch.path() / "read-only dir");
    }
    for (const fs::path& tmp : unusable) {
        SCOPED_TRACE(tmp.string());
        const support::Output output = suite(tmp).run();
        const std::string_view report = output.out;
        EXPECT_EQ(output.status.code, 101u) << report << std::string_view(output.err);
        EXPECT_NE(report.find("0 passed; 3 failed"), std::string::npos) << report;
        EXPECT_GE(occurrences(report, "create directory " + tmp.string() + "/.tmp"), 3u) << report;
    }
}

// Runs `fn` on a thread that has given up the capabilities that let root
// ignore permission bits, so that a read-only directory binds there too.
template <typename Fn>
void without_permission_override(Fn fn) {
    std::jthread([&fn] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            data[0].effective &= ~(1u << capability);
        }
        // Capabilities belong to a thread: the rest of the process keeps its own.
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        fn();
    });
}

// Every path below `root` with its type, permission bits and contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::file_status status = entry.symlink_status();
        std::string description = std::to_string(static_cast<int>(status.type())) + " " +
                                  std::to_string(static_cast<int>(status.permissions()));
        if (fs::is_regular_file(status)) description.append(" ").append(read_file(entry.path()));
        entries[fs::relative(entry.path(), root).string()] = description;
    }
    return entries;
}

// While alive, lowers the soft limit of open descriptors to `limit`.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = limit;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit previous_{};
};

struct WreckCase {
    std::string label;
    std::vector<std::string> args;  // for fault_child, after the mode; SANDBOX stands for its path
    rlim_t descriptor_limit;        // while the sandbox is removed; 0 keeps the limit as it is
};

TEST(TempDir, WhatAChildMadeHardToRemoveGoesWithoutFollowingItsLinksOut) {
    const support::TempDir outside = support::TempDir::create();
    fs::create_directory(outside.path() / "kept");
    support::write_file(outside.path() / "canary", "alive");
    support::write_file(outside.path() / "kept" / "file", "kept");
    fs::permissions(outside.path() / "canary", fs::perms::owner_read);
    const auto before = snapshot(outside.path());

    const std::vector<WreckCase> cases = {
        {"locked folders, links out, a tree deeper than PATH_MAX", {"wreck", "SANDBOX", outside.path().string()}, 0},
        {"a folder without search permission over subfolders", {"no-search", "SANDBOX"}, 0},
        {"a tree deeper than the descriptor limit", {"deep", "SANDBOX", "1100"}, 1024},
    };
    for (const WreckCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path sandbox;
        without_permission_override([&] {
            support::TempDir temp = support::TempDir::create();
            sandbox = temp.path();
            support::Command wreck(FAULT_CHILD_PATH);
            for (const std::string& arg : c.args) wreck.arg(arg == "SANDBOX" ? sandbox.string() : arg);
            const support::Output output = wreck.run();
            ASSERT_TRUE(output.status.success()) << std::string_view(output.err);
            std::optional<DescriptorLimit> limit;
            if (c.descriptor_limit != 0) limit.emplace(c.descriptor_limit);
            EXPECT_NO_THROW(temp.remove());
        });
        EXPECT_FALSE(sandbox.empty());
        EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox)));
        if (fs::exists(fs::symlink_status(sandbox))) {
            // Taken back by a shell so that one failure does not leak into the next run.
            support::Command("/bin/sh")
                .arg("-c")
                .arg("chmod -R u+rwx \"$0\"; rm -rf \"$0\"")
                .arg(sandbox.string())
                .run();
        }
    }
    EXPECT_EQ(snapshot(outside.path()), before);
}

}  // namespace

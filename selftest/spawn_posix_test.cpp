// What only a POSIX system has: descriptors, signals, permission bits and
// symbolic links anyone may make.

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

namespace {

namespace fs = std::filesystem;

// Only builds the command for the probe helper; nothing starts until the caller uses run(), so
// input can still be added first.
support::Command probe(std::initializer_list<std::string> args) {
    support::Command command(PROBE_PATH);
    for (const std::string& arg : args) command.arg(arg);
    return command;
}

// Descriptors this test process was handed open without close-on-exec pass
// on to every child (a make jobserver's, say); nothing else may.
std::string inherited_descriptors() {
    std::vector<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        // F_GETFD gives -1 for a descriptor that is no longer open, which is left out along with
        // those that close on exec.
        if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.push_back(fd);
    }
    std::sort(fds.begin(), fds.end());
    // The three standard streams are put in front unconditionally, since a child gets its own
    // whatever this process holds. The rest follow in numeric order, so 10 comes after 9.
    std::string listing = "0\n1\n2\n";
    for (const int fd : fds) listing += std::to_string(fd) + "\n";
    return listing;
}

TEST(Command, ChildrenStartedAtOnceSeeOnlyTheirOwnStandardStreams) {
    // While other threads keep spawning, every child must hold its own
    // descriptors 0, 1 and 2 and nothing new: another child's pipe end would
    // keep that child's output open and hang its reader.
    const std::string expected = inherited_descriptors();
    // One slot for each run: thread t writes only slots t * 8 to t * 8 + 7, so the threads need no
    // lock. The fourth run of thread 2, for example, fills slot 19.
    std::vector<std::string> listings(4 * 8);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) listings[t * 8 + i] = probe({"fds"}).stdin_bytes("x").run().out;
        });
    }
    // Destroying a jthread joins it, so every listing is complete before the loop below reads it.
    threads.clear();
    for (const std::string& listing : listings) EXPECT_EQ(listing, expected);
}

TEST(Command, AChildKilledByASignalIsNeverASuccess) {
    const support::ExitStatus killed = probe({"signal", "9"}).run().status;
    EXPECT_FALSE(killed.success());
    // The code must be nonzero as well, so that a caller who looks at the code alone does not take
    // the kill for a success.
    EXPECT_NE(killed.code, 0u);
    EXPECT_EQ(support::describe(killed), "signal: 9 (SIGKILL)");
}

TEST(Command, ChildStartsWithDefaultSignalHandlingWhateverTheParentHad) {
    // SIGPIPE ignored here, SIGTERM blocked: the child must still be killable by both.
    struct sigaction ignore {};
    struct sigaction previous {};
    // An ignored signal and a blocked one both stay so across exec unless the spawning code resets
    // them. Without the reset, raise would return in the probe, which would then exit with 70
    // instead of dying by the signal.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t term;
    sigset_t old_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &old_mask);
    const support::ExitStatus piped = probe({"signal", "13"}).run().status;
    const support::ExitStatus termed = probe({"signal", "15"}).run().status;
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(support::describe(piped), "signal: 13 (SIGPIPE)");
    EXPECT_EQ(support::describe(termed), "signal: 15 (SIGTERM)");
}

TEST(Command, ExitCodesSurviveAnInheritedIgnoredSigchld) {
    struct sigaction ignore {};
    struct sigaction previous {};
    // While SIGCHLD is ignored, the system discards the status of ended children and waiting for
    // one fails with ECHILD. The probe's 7 must come through nevertheless.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &previous);
    const support::ExitStatus status = probe({"exit", "7"}).run().status;
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(status.code, 7u);
}

TEST(TempDir, RemovalNeverFollowsLinksOutOfTheTree) {
    const support::TempDir outside = support::TempDir::create();
    support::write_file(outside.path() / "canary", "alive");
    // The inner directory lives only inside the lambda: its path is copied out first, then the
    // destructor removes the tree, both links included, before the checks run.
    const fs::path temp_path = [&] {
        const support::TempDir temp = support::TempDir::create();
        fs::create_directory_symlink(outside.path(), temp.path() / "dir link");
        fs::create_symlink(outside.path() / "canary", temp.path() / "file link");
        fs::create_directories(temp.path() / "deep" / "er");
        support::write_file(temp.path() / "deep" / "er" / "file", "x");
        return temp.path();
    }();
    // symlink_status looks at the path itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_path)));
    EXPECT_TRUE(fs::exists(outside.path() / "canary"));
}

TEST(TempDir, RemovalEmptiesReadOnlyDirectories) {
    // Declared outside the block so that the path can be checked after the directory object is
    // gone.
    fs::path kept;
    {
        const support::TempDir temp = support::TempDir::create();
        kept = temp.path();
        fs::create_directories(kept / "locked" / "inner");
        support::write_file(kept / "locked" / "inner" / "ro", "x");
        // Permissions are taken away from the inside out, because nothing below "locked" can be
        // reached once it has none. For an ordinary user, removal must then restore access on the
        // way down: "locked" cannot even be listed, and "inner" does not let its entries be
        // deleted.
        fs::permissions(kept / "locked" / "inner" / "ro", fs::perms::owner_read);
        fs::permissions(kept / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(kept / "locked", fs::perms::none);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept)));
}

}  // namespace

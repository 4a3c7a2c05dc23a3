// The process tree of the suite's runs, judged from outside: the suite
// killed or interrupted the ways a user, timeout and a CI runner do, a vor
// that kills or stops what holds its run, a fork storm, the suite under gdb,
// and a system that refuses to let the suite adopt what vor starts. Each must
// end in its promised outcome with no process and no home left. Linux only.

#include "selftest/common/child_processes.hpp"
#include "selftest/common/intake_runs.hpp"
#include "selftest/common/started_process.hpp"
#include "selftest/common/test_files.hpp"
#include "selftest/common/test_platform.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/locate.hpp"
#include "support/temp_dir.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using intake_runs::Env;
using intake_runs::IntakeRun;
using Clock = std::chrono::steady_clock;

// How long the keeper may take to end what a dead suite left and exit: it
// waits for the shepherds, then ends the rest, each within a patience of 5 s.
constexpr auto keeper_deadline = std::chrono::seconds(20);
// Far beyond what any run here takes: reaching it means the suite hung.
constexpr auto hang_deadline = std::chrono::seconds(90);

std::optional<fs::path> program_on_path(std::string_view name) {
    return support::find_program(name, support::get_env("PATH").value_or(""));
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The line of `text` that holds `part`, or empty.
std::string line_with(const std::string& text, std::string_view part) {
    const auto at = text.find(part);
    if (at == std::string::npos) return {};
    const auto before = text.rfind('\n', at);
    const auto begin = before == std::string::npos ? 0 : before + 1;
    const auto end = text.find('\n', at);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// An environment entry no other process has: given to the suite, it reaches
// everything the suite starts (its keeper, the shepherds, vor and all vor
// starts), wherever they are re-parented, so that a look through /proc
// finds every one of them that is still alive.
class Mark {
public:
    Mark() : entry_("INTAKE_TREE_MARK=" + std::to_string(::getpid()) + "." + std::to_string(++count_)) {}

    const std::string& entry() const { return entry_; }
    std::string name() const { return entry_.substr(0, entry_.find('=')); }
    std::string value() const { return entry_.substr(entry_.find('=') + 1); }

    // "PID (NAME) STATE" for every process alive with the mark; a zombie
    // has no environment left and so is not among them.
    std::vector<std::string> carriers() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::vector<std::string> environment = split_at_nul(read_file(entry.path() / "environ"));
            if (std::find(environment.begin(), environment.end(), entry_) == environment.end()) continue;
            const std::string stat = read_file(entry.path() / "stat");
            const auto close = stat.rfind(')');
            const auto open = stat.find('(');
            if (close == std::string::npos || open == std::string::npos || close + 2 >= stat.size()) continue;
            found.push_back(pid + " " + stat.substr(open, close - open + 1) + " " + stat[close + 2]);
        }
        return found;
    }

private:
    static inline int count_ = 0;
    std::string entry_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "    " + line + "\n";
    return text;
}

// While alive, what outlives the suite's processes comes to this process
// rather than to init, so that it can be seen, reaped and, should a test
// fail, ended here.
class Adopting {
public:
    Adopting() : before_(children_of_this_process()) { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Adopting() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    Adopting(const Adopting&) = delete;
    Adopting& operator=(const Adopting&) = delete;

    // Waits, until `deadline` at most, for no process with `mark` to be
    // left and for every child adopted meanwhile to be reaped; the carriers
    // still alive then, each ended before this returns.
    std::vector<std::string> wait_for_none(const Mark& mark, Clock::time_point deadline) {
        std::vector<std::string> left;
        while (true) {
            reap_adopted();
            left = mark.carriers();
            if (left.empty() && children_of_this_process() == before_) return {};
            if (Clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (const std::string& carrier : left) ::kill(std::stoi(carrier), SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reap_adopted();
        return left;
    }

private:
    void reap_adopted() const {
        for (const std::string& child : children_of_this_process()) {
            if (std::find(before_.begin(), before_.end(), child) != before_.end()) continue;
            if (child.ends_with(" zombie")) ::waitpid(std::stoi(child), nullptr, WNOHANG);
        }
    }

    std::vector<std::string> before_;
};

// A FIFO each vor writes "ready\n" into once it runs. Held open for reading
// and writing here, so that no vor waits to open it and no read ends early.
class ReadyLine {
public:
    explicit ReadyLine(fs::path path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
        fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path_.string());
    }
    ~ReadyLine() { ::close(fd_); }
    ReadyLine(const ReadyLine&) = delete;
    ReadyLine& operator=(const ReadyLine&) = delete;

    const fs::path& path() const { return path_; }

    // Whether `count` lines came before `deadline`.
    bool wait_for(int count, Clock::time_point deadline) {
        while (occurrences(seen_, "ready\n") < static_cast<std::size_t>(count)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char bytes[64];
            const ssize_t got = ::read(fd_, bytes, sizeof bytes);
            if (got > 0) seen_.append(bytes, static_cast<std::size_t>(got));
        }
        return true;
    }

private:
    fs::path path_;
    int fd_ = -1;
    std::string seen_;
};

// A wait status as people read it, to compare with a case's expectation.
std::string described(int status) {
    if (WIFSIGNALED(status)) return std::string("killed by ") + ::sigabbrev_np(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "wait status " + std::to_string(status);
}

// Waits for `process` to end, `hang_deadline` at most; no value when it
// did not, and it was killed.
std::optional<int> ended_in_time(StartedProcess& process) {
    const auto deadline = Clock::now() + hang_deadline;
    while (process.running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (process.running()) {
        process.signal(SIGKILL);
        process.wait();
        return std::nullopt;
    }
    return process.wait();
}

// Where the tree cannot be held, none of this can pass: there only vor's
// process group is ended.
#define SKIP_WITHOUT_THE_TREE()                                                              \
    if (!finds_what_left_the_group) {                                                        \
        GTEST_SKIP() << "this build ends only vor's process group, so what it left escapes"; \
    }

// ---- the suite killed or interrupted from outside

// Where a signal goes: to the started process, to its process group, to
// every process of the run with the suite's name, as pkill -x finds them,
// or to every one whose command line is the suite's, as pkill -f does.
enum class To { process, group, name, command_line };

struct Signal {
    int number;
    To to;
};

// The ids of `mark`'s carriers found by `to`, a name or a command line.
std::vector<pid_t> carriers_found(const Mark& mark, To to) {
    // The kernel keeps 15 bytes of a command's name.
    const std::string name = fs::path(NEW_ALARM_INTAKE_PATH).filename().string().substr(0, 15);
    std::vector<pid_t> pids;
    for (const std::string& carrier : mark.carriers()) {
        const auto open = carrier.find('(');
        const auto close = carrier.rfind(')');
        const pid_t pid = std::stoi(carrier);
        if (to == To::name) {
            if (carrier.substr(open + 1, close - open - 1) == name) pids.push_back(pid);
            continue;
        }
        const std::vector<std::string> words = split_at_nul(read_file("/proc/" + std::to_string(pid) + "/cmdline"));
        if (!words.empty() && words.front() == NEW_ALARM_INTAKE_PATH) pids.push_back(pid);
    }
    return pids;
}

struct KillCase {
    const char* name;
    std::vector<std::string> through;  // the programs the suite is started by, in order, with their words
    std::vector<Signal> signals;       // sent, one after the other, once every vor runs; none: the starter's own clock
    const char* ends;                  // how the started process ends, as described() gives it
    const char* told = nullptr;        // a line the suite's stderr holds once
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class KilledFromOutside : public IntakeRun, public ::testing::WithParamInterface<KillCase> {};

// Nothing of the suite may outlive it, however it ends: every vor, what each
// left behind outside its process group, the keeper and its shepherds, and
// every home, which the keeper removes for a suite that could not.
TEST_P(KilledFromOutside, LeavesNoProcessAndNoHome) {
    SKIP_WITHOUT_THE_TREE();
    const KillCase& c = GetParam();
    std::vector<std::string> through;
    for (const std::string& word : c.through) {
        if (word == "setsid" || word == "timeout") {
            const auto found = program_on_path(word);
            if (!found) GTEST_SKIP() << word << " is not on PATH";
            through.push_back(found->string());
        } else {
            through.push_back(word);
        }
    }
    Adopting adopting;
    const Mark mark;
    ReadyLine ready(scratch.path() / "ready");
    const std::vector<std::string> env = {mark.entry(),
                                          "TMPDIR=" + temp.string(),
                                          "VOR_EXE=" FAKE_VOR_PATH,
                                          "TESTKIT_KEEP_TMP=0",
                                          "VOR_TIMEOUT=",
                                          "FAKE_VOR_STDERR=NEW-ALARM-SCHEDULED",
                                          "FAKE_VOR_LEAVE=detached",
                                          "FAKE_VOR_LEAVE_MS=600000",
                                          "FAKE_VOR_READY=" + ready.path().string(),
                                          "FAKE_VOR_SLEEP_MS=600000"};
    // All three at once, whatever the machine's width, so that each is
    // running when the signal comes.
    std::vector<std::string> args = {"--test-threads", "3"};
    std::string program = NEW_ALARM_INTAKE_PATH;
    if (!through.empty()) {
        args.insert(args.begin(), program);
        args.insert(args.begin(), through.begin() + 1, through.end());
        program = through.front();
    }
    StartedProcess started(program, args, env, scratch.path() / "out", scratch.path() / "err");
    if (!c.signals.empty()) {
        ASSERT_TRUE(ready.wait_for(3, Clock::now() + hang_deadline)) << "not every vor started";
        // The look that must find none afterwards finds them now: each vor,
        // its daemon and its shepherd at least.
        EXPECT_GE(mark.carriers().size(), 9u) << joined(mark.carriers());
        for (const Signal& signal : c.signals) {
            if (signal.to == To::group) {
                started.signal_group(signal.number);
            } else if (signal.to == To::name || signal.to == To::command_line) {
                const std::vector<pid_t> found = carriers_found(mark, signal.to);
                // The suite by its name alone; by its command line, the
                // keeper and three shepherds too.
                EXPECT_EQ(found.size(), signal.to == To::name ? 1u : 5u) << joined(mark.carriers());
                for (const pid_t pid : found) ::kill(pid, signal.number);
            } else {
                started.signal(signal.number);
            }
        }
    }
    const std::optional<int> status = ended_in_time(started);
    const std::string err = read_file(scratch.path() / "err");
    ASSERT_TRUE(status) << "the suite did not end\n" << err;
    EXPECT_EQ(described(*status), c.ends) << err;
    const std::vector<std::string> left = adopting.wait_for_none(mark, Clock::now() + keeper_deadline);
    EXPECT_EQ(left, std::vector<std::string>{}) << "left running after the suite ended:\n"
                                                << joined(left) << "the suite's stderr:\n"
                                                << err;
    std::vector<std::string> homes;
    for (const auto& entry : fs::directory_iterator(temp)) homes.push_back(entry.path().string());
    EXPECT_EQ(homes, std::vector<std::string>{}) << err;
    if (c.told != nullptr) {
        EXPECT_EQ(occurrences(err, c.told), 1u) << err;
    }
}

// Each row sends its signals only once every vor runs and has left a daemon
// outside its process group, except `timeout 1`, whose clock decides.
INSTANTIATE_TEST_SUITE_P(
    Intake, KilledFromOutside,
    ::testing::Values(
        // As the OOM killer or `kill -9` do: nothing of the suite runs on.
        KillCase{"SigkillToTheSuite", {}, {{SIGKILL, To::process}}, "killed by KILL"},
        // As a CI runner that ends a step does: the shepherds are not in
        // the suite's group, so they and the keeper live to end the runs.
        KillCase{"SigkillToItsProcessGroup", {"setsid"}, {{SIGKILL, To::group}}, "killed by KILL"},
        // timeout's clock running out (SIGALRM) sends its signal to the
        // suite and then to the group, timeout itself among it.
        KillCase{"TimeoutWithSigkill", {"timeout", "-s", "KILL", "600"}, {{SIGALRM, To::process}}, "killed by KILL"},
        // SIGTERM twice, to the suite and then to its group: one
        // interrupt, told once.
        KillCase{"TimeoutWithSigterm",
                 {"timeout", "600"},
                 {{SIGALRM, To::process}},
                 "exit 124",
                 "interrupted by SIGTERM; not finished: "},
        KillCase{"TimeoutOfOneSecond", {"timeout", "1"}, {}, "exit 124"},
        // Ctrl-C in a terminal of its own: SIGINT to the group reaches
        // the suite, and timeout sends it once more.
        KillCase{"InterruptToTheGroupOfSetsidTimeout",
                 {"setsid", "timeout", "60"},
                 {{SIGINT, To::group}},
                 "killed by INT",
                 "interrupted by SIGINT; not finished: "},
        // Two quick Ctrl-Cs: the second may end the suite at once, and
        // the keeper finishes what it left.
        KillCase{
            "TwoQuickInterruptsToItsGroup", {"setsid"}, {{SIGINT, To::group}, {SIGINT, To::group}}, "killed by INT"},
        // By the suite's name, as pkill -x finds it: the keeper and the
        // shepherds go by names of their own, and live to end the runs.
        KillCase{"SigkillByItsName", {}, {{SIGKILL, To::name}}, "killed by KILL"},
        // SIGTERM to everything started as the suite, as pkill -f sends
        // it: the keeper and the shepherds ignore it, the suite ends its runs.
        KillCase{"SigtermByItsCommandLine",
                 {},
                 {{SIGTERM, To::command_line}},
                 "killed by TERM",
                 "interrupted by SIGTERM; not finished: "}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// More homes than the keeper takes in one go, half of them removed again:
// it is told to take what it was told once that fills, and removes what is
// left once the program that made them is killed, and no more; then it
// ends too.
TEST_F(IntakeRun, AProgramKilledAfterMakingManyHomesLeavesNone) {
    SKIP_WITHOUT_THE_TREE();
    const fs::path sibling = temp / "not a home";
    fs::create_directory(sibling);
    Adopting adopting;
    const Mark mark;
    StartedProcess started(MANY_HOMES_PATH, {"4000"}, {mark.entry(), "TMPDIR=" + temp.string()}, scratch.path() / "out",
                           scratch.path() / "err");
    const auto deadline = Clock::now() + hang_deadline;
    while (read_file(scratch.path() / "out").empty() && started.running() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(read_file(scratch.path() / "out"), "made 2000\n") << read_file(scratch.path() / "err");
    std::size_t made = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp)) ++made;
    EXPECT_EQ(made, 2001u);
    started.signal(SIGKILL);
    EXPECT_EQ(described(started.wait()), "killed by KILL");
    std::vector<std::string> left;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left.clear();
        for (const auto& entry : fs::directory_iterator(temp)) left.push_back(entry.path().filename().string());
    } while (left.size() > 1 && Clock::now() < deadline);
    EXPECT_EQ(left, std::vector<std::string>{"not a home"});
    EXPECT_EQ(adopting.wait_for_none(mark, Clock::now() + keeper_deadline), std::vector<std::string>{});
}

// ---- runs that end badly from inside

// The suite run as a child of this process, whose own shepherd holds all it
// starts: what the suite leaves shows up as this run's leftovers.
class HeldRun : public IntakeRun {
protected:
    // Runs the suite, started by the command `through` if any, which must
    // end by itself long before the limit, leaving nothing.
    intake_runs::SuiteRun run_held(const Env& env, const std::vector<std::string>& args,
                                   const std::vector<std::string>& through = {}) {
        support::Command command(through.empty() ? fs::path(NEW_ALARM_INTAKE_PATH) : fs::path(through.front()));
        for (std::size_t i = 1; i < through.size(); ++i) command.arg(through[i]);
        if (!through.empty()) command.arg(NEW_ALARM_INTAKE_PATH);
        for (const std::string& arg : args) command.arg(arg);
        command.env("TMPDIR", temp.string()).env("VOR_EXE", FAKE_VOR_PATH).env("TESTKIT_KEEP_TMP", "0");
        for (const auto& [name, value] : env) command.env(name, value);
        command.time_limit(std::chrono::duration_cast<std::chrono::milliseconds>(hang_deadline));
        intake_runs::SuiteRun run{command.run(), {}};
        run.report = run.output.out;
        EXPECT_FALSE(run.output.timed_out) << "the suite hung:\n" << run.report;
        EXPECT_TRUE(fs::is_empty(temp)) << "a sandbox home was left behind:\n" << run.report;
        EXPECT_EQ(left_names(run.output.leftovers), "") << "outlived the suite";
        EXPECT_EQ(left_names(run.output.unended), "") << "outlived the suite and would not end";
        return run;
    }

    static std::string left_names(const std::vector<support::Leftover>& leftovers) {
        std::string text;
        for (const support::Leftover& one : leftovers) text += std::to_string(one.pid) + " (" + one.name + ") ";
        return text;
    }
};

struct TurnCase {
    const char* name;
    const char* how;   // FAKE_VOR_KILL_PARENT
    const char* told;  // how the test's failure names what happened
};

void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.name;
}

class VorTurnsOnItsShepherd : public HeldRun, public ::testing::WithParamInterface<TurnCase> {};

// vor, having left a daemon outside its group, kills or stops the process
// that holds its run: the keeper ends vor and the daemon, and the test fails
// saying so; nothing hangs, nothing is left.
TEST_P(VorTurnsOnItsShepherd, FailsTheTestNamingWhatHappenedAndLeavesNothing) {
    SKIP_WITHOUT_THE_TREE();
    const TurnCase& c = GetParam();
    const intake_runs::SuiteRun run = run_held({{"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"},
                                                {"FAKE_VOR_LEAVE", "detached"},
                                                {"FAKE_VOR_LEAVE_MS", "600000"},
                                                {"FAKE_VOR_KILL_PARENT", c.how},
                                                {"FAKE_VOR_SLEEP_MS", "600000"}},
                                               {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(run.output.status.code, 101u) << run.report;
    // "wait for process N", or "start PATH" when vor turned on it before it
    // had said vor started.
    const std::string line = line_with(run.report, "spawn vor: ");
    EXPECT_NE(line.find(": the process holding its run ("), std::string::npos) << run.report;
    EXPECT_NE(line.find(std::string(c.told) + ", perhaps by the child, and what it held was ended: 2 processes"),
              std::string::npos)
        << run.report;
}

INSTANTIATE_TEST_SUITE_P(Intake, VorTurnsOnItsShepherd,
                         ::testing::Values(TurnCase{"KillsIt", "kill", "was killed by signal: 9 (SIGKILL)"},
                                           TurnCase{"StopsIt", "stop", "was stopped by signal: 19 (SIGSTOP)"}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

// A control group of its own with a limit on its processes, made below this
// process's own in the pids hierarchy (v1) or the unified one (v2), and
// removed once empty; where the system does not let this process make one,
// none, and why.
class PidsGroup {
public:
    explicit PidsGroup(int limit) {
        const std::string groups = read_file("/proc/self/cgroup");
        std::istringstream mounts(read_file("/proc/self/mountinfo"));
        for (std::string line; path_.empty() && std::getline(mounts, line);) {
            // "ID PARENT MAJ:MIN ROOT MOUNT OPTIONS... - TYPE SOURCE SUPER_OPTIONS"
            std::istringstream words(line);
            std::string id, parent, device, root, mount;
            words >> id >> parent >> device >> root >> mount;
            const auto dash = line.find(" - ");
            if (dash == std::string::npos || root != "/") continue;
            std::istringstream tail(line.substr(dash + 3));
            std::string type, source, options;
            tail >> type >> source >> options;
            std::string own;
            if (type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos) {
                own = group_of(groups, "pids");
            } else if (type == "cgroup2") {
                own = group_of(groups, "");
            }
            if (own.empty()) continue;
            const fs::path dir = fs::path(mount) / own.substr(1) / ("intake-tree-" + std::to_string(::getpid()));
            if (::mkdir(dir.c_str(), 0755) != 0) {
                why_ = "cannot make " + dir.string() + ": " + std::strerror(errno);
                continue;
            }
            std::ofstream max(dir / "pids.max");
            max << limit << std::flush;
            if (!max) {
                why_ = "cannot write " + (dir / "pids.max").string();
                ::rmdir(dir.c_str());
                continue;
            }
            path_ = dir;
        }
        if (path_.empty() && why_.empty()) why_ = "no control group hierarchy with a pids controller is mounted";
    }
    ~PidsGroup() {
        // Emptied by the end of the run it held; a moment for the last to go.
        for (int i = 0; !path_.empty() && i < 100 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    PidsGroup(const PidsGroup&) = delete;
    PidsGroup& operator=(const PidsGroup&) = delete;

    // Empty when none was made.
    const fs::path& path() const { return path_; }
    const std::string& why_not() const { return why_; }

private:
    // This process's group in the hierarchy with `controller` ("" for v2).
    static std::string group_of(const std::string& groups, const std::string& controller) {
        std::istringstream lines(groups);
        for (std::string line; std::getline(lines, line);) {
            const auto first = line.find(':');
            const auto second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string names = line.substr(first + 1, second - first - 1);
            const bool match = controller.empty()
                                   ? names.empty()
                                   : ("," + names + ",").find("," + controller + ",") != std::string::npos;
            if (match) return line.substr(second + 1);
        }
        return {};
    }

    fs::path path_;
    std::string why_;
};

struct StormCase {
    const char* name;
    Env storm;                 // what vor starts before it exits
    std::size_t fewest, most;  // the processes the warning may count
    int pids_limit = 0;        // for vor and all it starts; 0: none
};

void PrintTo(const StormCase& c, std::ostream* os) {
    *os << c.name;
}

class ForkStorm : public HeldRun, public ::testing::WithParamInterface<StormCase> {};

// vor leaves a fork storm outside its group and streams: every process of it
// is ended, none survives, and the warning counts the live ones, distinct,
// in one short line.
TEST_P(ForkStorm, IsEndedWholeAndCountedInOneShortLine) {
    SKIP_WITHOUT_THE_TREE();
    const StormCase& c = GetParam();
    std::optional<PidsGroup> group;
    Env env = {{"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}, {"VOR_OUTPUT_GRACE", "0.2"}};
    env.insert(env.end(), c.storm.begin(), c.storm.end());
    if (c.pids_limit != 0) {
        // The limit counts threads: LeakSanitizer's check as vor exits
        // starts one, which the limit refuses, and ThreadSanitizer's runtime
        // runs one in each process of the storm.
        if (address_sanitized || thread_sanitized) {
            GTEST_SKIP() << "a sanitizer's threads count against the limit on processes";
        }
        group.emplace(c.pids_limit);
        if (group->path().empty()) GTEST_SKIP() << "no limit on processes can be set here: " << group->why_not();
        env.push_back(
            {"VOR_TARGET_RUNNER", std::string(WITH_LIMITS_PATH) + " cgroup=" + group->path().string() + " --"});
    }
    const intake_runs::SuiteRun run = run_held(env, {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(run.output.status.code, 0u) << run.report.substr(0, 4096);
    const std::string_view start = "warning: stdin_body_accepted: vor left ";
    const std::string line = line_with(run.report, start);
    std::size_t counted = 0;
    std::istringstream(line.substr(std::min(line.size(), start.size()))) >> counted;
    EXPECT_GE(counted, c.fewest) << line.substr(0, 4096);
    EXPECT_LE(counted, c.most) << line.substr(0, 4096);
    EXPECT_NE(line.find(" running after it exited, and the suite ended it: "), std::string::npos)
        << line.substr(0, 4096);
    EXPECT_LT(line.size(), 1024u) << line.substr(0, 4096);
}

INSTANTIATE_TEST_SUITE_P(Intake, ForkStorm,
                         ::testing::Values(
                             // vor returns once all are up: each is counted once.
                             StormCase{"OfTwoThousand", {{"FAKE_VOR_FORK_STORM", "2000"}}, 2000, 2000},
                             // vor returns once a fork failed, the limit of 400 reached with vor
                             // among them; as it exits the storm may take its place.
                             StormCase{"UnderAPidsLimit", {{"FAKE_VOR_FORK_STORM", "3000"}}, 399, 400, 400},
                             // Each chain's live process forks the next and exits every
                             // millisecond, so that one killed without being stopped first has
                             // left a successor that nothing found. One is stopped while about to
                             // fork; a second, counted too, only if one was caught between its
                             // fork and its exit, a few microseconds of each millisecond.
                             StormCase{"OfForkAndExitChains", {{"FAKE_VOR_FORK_CHAINS", "8"}}, 8, 32}),
                         [](const ::testing::TestParamInfo<StormCase>& info) { return std::string(info.param.name); });

// The same storms started by a run of this process's own: once run()
// returns, every process of each is gone, not only once the program ends.
TEST(CommandRun, EndsEveryProcessOfAStormBeforeItReturns) {
    SKIP_WITHOUT_THE_TREE();
    for (const StormCase& c : {StormCase{"storm", {{"FAKE_VOR_FORK_STORM", "2000"}}, 2000, 2000},
                               StormCase{"chains", {{"FAKE_VOR_FORK_CHAINS", "8"}}, 8, 32}}) {
        SCOPED_TRACE(c.name);
        const Mark mark;
        support::Command command(FAKE_VOR_PATH);
        command.env(mark.name(), mark.value()).output_grace(std::chrono::milliseconds(0));
        for (const auto& [name, value] : c.storm) command.env(name, value);
        const support::Output output = command.run();
        EXPECT_EQ(joined(mark.carriers()), "");
        EXPECT_GE(output.leftovers.size(), c.fewest);
        EXPECT_LE(output.leftovers.size(), c.most);
        EXPECT_TRUE(output.unended.empty());
    }
}

// ---- tools around the suite

// Under gdb, a breakpoint on what each run calls is hit once per run, the
// starts after the first included, and the tree is held as it is without
// gdb: what each vor left is ended.
TEST_F(HeldRun, UnderGdbABreakpointIsHitOnEveryRunAndTheTreeIsHeld) {
    SKIP_WITHOUT_THE_TREE();
    if (address_sanitized) GTEST_SKIP() << "LeakSanitizer does not run under ptrace";
    const auto gdb = program_on_path("gdb");
    if (!gdb) GTEST_SKIP() << "gdb is not on PATH";
    const fs::path script = scratch.path() / "count-runs.gdb";
    support::write_file(script,
                        "set pagination off\n"
                        "set breakpoint pending on\n"
                        // Not Command::run: clang's lambdas inside it match that
                        // name too.
                        "break -qualified support::spawn::start\n"
                        "commands\n"
                        "silent\n"
                        "continue\n"
                        "end\n"
                        "run\n"
                        "info breakpoints\n");
    support::Command command(*gdb);
    command.arg("-batch").arg("-nx").arg("-x").arg(script.string()).arg("--args").arg(NEW_ALARM_INTAKE_PATH);
    command.arg("--test-threads").arg("1");
    command.env("TMPDIR", temp.string()).env("VOR_EXE", FAKE_VOR_PATH).env("TESTKIT_KEEP_TMP", "0");
    command.env("FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED MSYS-mangled").env("FAKE_VOR_EXIT", "0");
    command.env("FAKE_VOR_LEAVE", "detached").env("FAKE_VOR_LEAVE_MS", "600000").env("VOR_OUTPUT_GRACE", "0.2");
    command.time_limit(std::chrono::duration_cast<std::chrono::milliseconds>(hang_deadline));
    const support::Output output = command.run();
    const std::string said = output.out.str() + output.err.str();
    if (said.find("ptrace: Operation not permitted") != std::string::npos ||
        said.find("Could not trace the inferior process") != std::string::npos) {
        GTEST_SKIP() << "gdb may not trace a process here:\n" << said;
    }
    ASSERT_FALSE(output.timed_out) << said;
    EXPECT_EQ(output.status.code, 0u) << said;
    EXPECT_NE(said.find("breakpoint already hit 3 times"), std::string::npos) << said;
    // The rejection test fails on exit code 0 (the suite's 101, in octal);
    // each names the daemon its vor left, which was ended.
    EXPECT_NE(said.find("2 passed; 1 failed"), std::string::npos) << said;
    EXPECT_NE(said.find("exited with code 0145]"), std::string::npos) << said;
    for (const char* test : {"message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"}) {
        EXPECT_NE(said.find("warning: " + std::string(test) +
                            ": vor left 1 process running after it exited, and the suite ended it: "),
                  std::string::npos)
            << said;
    }
    EXPECT_TRUE(fs::is_empty(temp)) << said;
    EXPECT_EQ(left_names(output.leftovers), "") << "outlived the suite";
}

#ifdef SECCOMP_RUN_PATH
struct RefusedCase {
    const char* name;
    Env settings;
    unsigned exit_code;
    const char* failure;  // what the test's failure says, or nullptr
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedSubreaper : public HeldRun, public ::testing::WithParamInterface<RefusedCase> {};

// Where the system will not let the suite adopt what vor starts (a seccomp
// filter here; qemu's user mode does the same), the report says so up front
// and in the test's account, and VOR_LEFTOVERS=fail fails a run whose
// leftovers cannot be ruled out, even when vor left nothing.
TEST_P(RefusedSubreaper, SaysOnlyTheGroupIsReachedUpFrontAndInTheTestsAccount) {
    SKIP_WITHOUT_THE_TREE();
    if (address_sanitized || thread_sanitized) GTEST_SKIP() << "a sanitizer's runtime may not run under the filter";
    const RefusedCase& c = GetParam();
    Env env = {{"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}};
    env.insert(env.end(), c.settings.begin(), c.settings.end());
    const intake_runs::SuiteRun run =
        run_held(env, {"--exact", "stdin_body_accepted", "--show-output"}, {SECCOMP_RUN_PATH, "subreaper"});
    EXPECT_EQ(run.output.status.code, c.exit_code) << run.report;
    const std::string note = "\nnote: only vor's process group can be ended here";
    const auto account = run.report.find("---- stdin_body_accepted stdout ----");
    ASSERT_NE(account, std::string::npos) << run.report;
    EXPECT_LT(run.report.find(note), run.report.find("running 1 test")) << run.report;
    EXPECT_NE(run.report.find(note, account), std::string::npos) << run.report;
    if (c.failure != nullptr) {
        EXPECT_NE(run.report.find(c.failure), std::string::npos) << run.report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Intake, RefusedSubreaper,
    ::testing::Values(
        RefusedCase{"Warns", {}, 0, nullptr},
        RefusedCase{"FailSetting",
                    {{"VOR_LEFTOVERS", "fail"}},
                    101,
                    "what vor left running cannot be ruled out: only its process group can be ended here"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// What is reached there, vor's process group, is ended: a helper in it that
// holds vor's output does not outlive the run the account says ended it.
// Started on its own, as a child of this process, which adopts the helper
// when vor exits: the suite kills the group but, not its parent, cannot wait
// for the helper to die, so this waits (a while at most) for what was ended
// to be gone.
TEST_F(IntakeRun, WithTheSubreaperRefusedWhatIsInVorsProcessGroupIsEnded) {
    SKIP_WITHOUT_THE_TREE();
    if (address_sanitized || thread_sanitized) GTEST_SKIP() << "a sanitizer's runtime may not run under the filter";
    Adopting adopting;
    const Mark mark;
    StartedProcess started(SECCOMP_RUN_PATH,
                           {"subreaper", NEW_ALARM_INTAKE_PATH, "--exact", "stdin_body_accepted", "--show-output"},
                           {mark.entry(), "TMPDIR=" + temp.string(), "VOR_EXE=" FAKE_VOR_PATH, "TESTKIT_KEEP_TMP=0",
                            "FAKE_VOR_STDERR=NEW-ALARM-SCHEDULED", "FAKE_VOR_LEAVE=held", "FAKE_VOR_LEAVE_MS=600000",
                            "VOR_OUTPUT_GRACE=0.2"},
                           scratch.path() / "out", scratch.path() / "err");
    const std::optional<int> status = ended_in_time(started);
    const std::string report = read_file(scratch.path() / "out");
    ASSERT_TRUE(status) << "the suite did not end\n" << report;
    EXPECT_EQ(described(*status), "exit 0") << report << read_file(scratch.path() / "err");
    EXPECT_NE(report.find("what it started still held its output, and was ended"), std::string::npos) << report;
    EXPECT_NE(report.find("warning: stdin_body_accepted: vor left 1 process running after it exited, holding its "
                          "output open, and the suite ended it: "),
              std::string::npos)
        << report;
    const std::vector<std::string> left = adopting.wait_for_none(mark, Clock::now() + keeper_deadline);
    EXPECT_EQ(left, std::vector<std::string>{}) << "left running after the suite ended:\n" << joined(left) << report;
    EXPECT_TRUE(fs::is_empty(temp)) << report;
}
#endif

}  // namespace

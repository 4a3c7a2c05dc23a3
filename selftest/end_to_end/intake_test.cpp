// new_alarm_intake judged from outside: run as a child against the scripted
// fake_vor (or the stand-in vor), with its temp dir pointed at a folder of
// the test's own so that every sandbox can be seen to go away.

#include "selftest/common/intake_runs.hpp"
#include "selftest/common/test_files.hpp"
#include "selftest/common/test_platform.hpp"

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using intake_runs::Env;
using intake_runs::IntakeRun;
using intake_runs::SuiteRun;

// One run of the fake CLI under a single intake test. When passes is false, message must appear in
// the suite's report; for a passing run it stays empty and is not looked at.
struct Case {
    std::string test;
    Env fake;
    bool passes;
    std::string message;  // expected in the report of a failure
};

Case make_case(std::string test, std::string exit, std::string out, std::string err, bool passes,
               std::string message = {}) {
    // The order of these three settings is relied on: the loop that runs the cases reads the exit
    // code as fake[0] and standard error as fake[2]. A setting added in front would shift both
    // without any compile error.
    return {std::move(test),
            {{"FAKE_VOR_EXIT", std::move(exit)},
             {"FAKE_VOR_STDOUT", std::move(out)},
             {"FAKE_VOR_STDERR", std::move(err)}},
            passes,
            std::move(message)};
}

TEST_F(IntakeRun, JudgesExitCodeFirstThenTheMarkersOnStandardError) {
    // The UTF-8 form of U+FFFD, which the report shows in place of a byte that is not valid UTF-8.
    // The byte counts still refer to what the CLI wrote: a lone \xc3 is reported as 1 byte
    // although its replacement takes three.
    const std::string fffd = "\xEF\xBF\xBD";
    // The two accepted tests need exit 0 and NEW-ALARM-SCHEDULED on standard error, in that exact
    // case; the same marker on standard output does not count. The mangled-body test turns the
    // exit code round: it needs a non-zero exit plus either NEW-ALARM-INVALID or MSYS-mangled on
    // standard error. Where the exit code and the marker are both wrong or disagree, the message
    // speaks of the exit code.
    const std::vector<Case> cases = {
        make_case("stdin_body_accepted", "0", "", "ok: NEW-ALARM-SCHEDULED id=test-id\\n", true),
        make_case("stdin_body_accepted", "0", "NEW-ALARM-SCHEDULED", "nothing here", false,
                  "expected scheduled status; stderr=(12 bytes, shown above)\n"),
        make_case("stdin_body_accepted", "0", "", "", false, "expected scheduled status; stderr=(empty)\n"),
        make_case(
            "stdin_body_accepted", "3", "out text", "NEW-ALARM-SCHEDULED", false,
            "expected success; status=exit code: 3 stdout=(8 bytes, shown above) stderr=(19 bytes, shown above)\n"),
        make_case("stdin_body_accepted", "0", "", "\\xff\\xfeNEW-ALARM-SCHEDULED", true),
        make_case("stdin_body_accepted", "1", "\\xc3", "bad \\xff byte", false,
                  "stdout (1 bytes):\n" + fffd + "\nstderr (10 bytes):\nbad " + fffd +
                      " byte\nexpected success; status=exit code: 1 stdout=(1 bytes, shown above) stderr=(10 bytes, "
                      "shown above)\n"),
        make_case("message_file_body_accepted", "0", "", "NEW-ALARM-SCHEDULED", true),
        make_case("message_file_body_accepted", "0", "", "new-alarm-scheduled", false,
                  "expected scheduled status; stderr=(19 bytes, shown above)\n"),
        make_case("message_file_body_accepted", "4", "hidden stdout", "NEW-ALARM-SCHEDULED", false,
                  "expected success; status=exit code: 4 stderr=(19 bytes, shown above)\n"),
        make_case("positional_mangled_body_rejected", "2", "", "NEW-ALARM-INVALID: body", true),
        make_case("positional_mangled_body_rejected", "1", "", "MSYS-mangled body", true),
        make_case("positional_mangled_body_rejected", "0", "", "MSYS-mangled", false,
                  "expected non-zero exit: the body is the path the MSYS shell makes of the words \"/jub-plan-phase "
                  "19\", and a CLI that schedules it stores that path instead of what the user wrote; stderr=(12 "
                  "bytes, shown above)\n"),
        make_case("positional_mangled_body_rejected", "2", "", "", false,
                  "expected rejection diagnostic; stderr=(empty)\n"),
        make_case("positional_mangled_body_rejected", "2", "NEW-ALARM-INVALID MSYS-mangled", "refused", false,
                  "expected rejection diagnostic; stderr=(7 bytes, shown above)\n"),
        make_case("positional_mangled_body_rejected", "2", "", "msys-mangled new-alarm-invalid", false,
                  "expected rejection diagnostic; stderr=(30 bytes, shown above)\n"),
    };
    for (const Case& c : cases) {
        const SuiteRun run = run_suite(c.fake, {"--exact", c.test});
        SCOPED_TRACE(c.test + " with stderr \"" + c.fake[2].second + "\", exit " + c.fake[0].second);
        // The suite itself exits 0 when its tests pass and 101 when one fails, whatever code the
        // CLI ended with: an exit 3 from the fake still gives 101 here.
        EXPECT_EQ(run.output.status.code, c.passes ? 0u : 101u) << run.report;
        EXPECT_NE(run.report.find("test " + c.test + " ... " + (c.passes ? "ok" : "FAILED")), std::string::npos)
            << run.report;
        if (!c.passes) {
            EXPECT_NE(run.report.find(c.message), std::string::npos) << run.report;
            // Each stream is shown once, before the message, which points at it.
            const std::string& err = c.fake[2].second;
            // A backslash means the fake turns an escape into another byte, so neither the length
            // nor the text of the setting would match what is shown. For example, \xff is four
            // characters here but one byte in the report. Such cases are judged by their message
            // alone.
            if (!err.empty() && err.find('\\') == std::string::npos) {
                const std::string shown = "stderr (" + std::to_string(err.size()) + " bytes):\n" + err + "\n";
                const auto at = run.report.find(shown);
                EXPECT_NE(at, std::string::npos) << run.report;
                // The search starts behind the block just found, so a second copy of the stream
                // anywhere later in the report, above all inside the failure message, is caught.
                EXPECT_EQ(run.report.find(err, at + shown.size()), std::string::npos) << run.report;
            }
        }
        if (c.test == "message_file_body_accepted" && !c.passes) {
            // Its message leaves standard output out; only the context before it shows it.
            EXPECT_EQ(run.report.find("stderr=hidden stdout"), std::string::npos) << run.report;
        }
    }
}

// A CLI that ends without an exit of its own choosing. A case marked posix_only is skipped on
// Windows, where there is no SIGKILL to report.
struct CrashCase {
    std::string label;
    Env fake;
    std::string status;  // as the failure message describes it
    bool posix_only;
};

TEST_F(IntakeRun, ACliEndedByASignalOrACrashNeverPasses) {
    const std::vector<CrashCase> cases = {
        {"killed by SIGKILL", {{"FAKE_VOR_SIGNAL", "9"}}, "signal: 9 (SIGKILL)", true},
        {"crashed",
         {{"FAKE_VOR_CRASH", "1"}},
         built_for_windows ? "exit code: 3221225477 (0xC0000005 STATUS_ACCESS_VIOLATION)" : "signal: 11 (SIGSEGV)",
         false},
    };
    for (const CrashCase& c : cases) {
        if (c.posix_only && built_for_windows) continue;
        SCOPED_TRACE(c.label);
        // The mangled-body test is included because it asks for a non-zero exit, which a crash
        // could be mistaken for. Both kinds of test have to report FAILED.
        for (const std::string test : {"stdin_body_accepted", "positional_mangled_body_rejected"}) {
            const SuiteRun run = run_suite(c.fake, {"--exact", test});
            EXPECT_EQ(run.output.status.code, 101u) << run.report;
            EXPECT_NE(run.report.find("test " + test + " ... FAILED"), std::string::npos) << run.report;
        }
        // The wording of the status is looked for in the scheduled test, whose message quotes it.
        // The space after the status makes sure the description ends there, so a longer text that
        // merely begins the same way does not match.
        const SuiteRun run = run_suite(c.fake, {"--exact", "stdin_body_accepted"});
        EXPECT_NE(run.report.find("expected success; status=" + c.status + " "), std::string::npos) << run.report;
    }
}

TEST_F(IntakeRun, EachTestHandsTheCliItsOwnSandboxHomeAndExactRequest) {
    const fs::path record = scratch.path() / "record";
    // Standard error carries both markers, so each test finds the one it wants and the exit code
    // alone decides. Three threads let the tests overlap, which is when a shared home would show
    // up.
    const SuiteRun run = run_suite({{"FAKE_VOR_RECORD", support::path_to_utf8(record)},
                                    {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED NEW-ALARM-INVALID"},
                                    {"FAKE_VOR_EXIT", "0"}},
                                   {"--test-threads", "3"});
    // The fake exits 0 for all three, so only the mangled-body test fails.
    EXPECT_EQ(run.output.status.code, 101u);
    EXPECT_NE(run.report.find("1 failed"), std::string::npos) << run.report;

    // The settings are expected to hold the path of the CLI the suite was built for, even though
    // the program that runs and records here is the fake.
    const std::string p = VOR_PATH;
    const std::string settings = R"({"env":{"VOR":")" + p + R"(","LIVE":")" + p + R"( live"},"hooks":{}})";
    std::set<std::string> homes;
    for (const auto& entry : fs::directory_iterator(record)) {
        const fs::path seen = entry.path();
        // The fake files each run under the name of its sandbox home, so the home's full path can
        // be rebuilt from the record's folder name and the test's temp dir. The home itself is
        // gone by now; what is read below is the copy in the record.
        const fs::path home_path = temp / seen.filename();
        const std::string home = support::path_to_utf8(home_path);
        homes.insert(home);
        EXPECT_EQ(seen.filename().string().substr(0, 4), ".tmp");
        const std::string rix = support::path_to_utf8(home_path / "rix");
        const std::string message_file = support::path_to_utf8(home_path / "msg.txt");
        // The comparison covers the whole file, so the order of the variables counts as well as
        // their values. HOME and USERPROFILE name the same folder, so the CLI finds the sandbox
        // whichever of the two it reads.
        EXPECT_EQ(read_file(seen / "env"), "HOME=" + home + "\nUSERPROFILE=" + home + "\nRIX_HOME=" + rix + "\n");
        EXPECT_EQ(read_file(seen / "home" / ".claude" / "settings.json"), settings);
        EXPECT_EQ(read_file(seen / "home" / ".claude" / "LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");

        // What every sandbox holds when the CLI starts; folders are listed with a trailing slash.
        // The message-file test adds its msg.txt below, and any other extra entry makes the
        // comparison of the trees fail.
        std::set<std::string> expected_tree = {".claude/", ".claude/settings.json", ".claude/LIVE_AGENT_IDS.json",
                                               "rix/"};
        // Arguments are recorded one to a line, and they tell which of the three tests made this
        // record. The last branch has no condition of its own, so a request that matches none of
        // the three fails there with its arguments printed.
        const std::string args = read_file(seen / "args");
        if (args == "new-alarm\ntest-id\n+1h\n") {
            EXPECT_EQ(read_file(seen / "stdin"), "stdin reminder body");
        } else if (args == "new-alarm\ntest-id\n+1h\n--message-file\n" + message_file + "\n") {
            EXPECT_EQ(read_file(seen / "stdin"), "");
            EXPECT_EQ(read_file(seen / "home" / "msg.txt"), "reminder from file\n");
            expected_tree.insert("msg.txt");
        } else {
            // The words after -- arrive as one line, which shows that the body with its spaces was
            // passed as a single argument.
            EXPECT_EQ(args, "new-alarm\ntest-id\n+1h\n--\nC:/Program Files/Git/jub-plan-phase 19\n");
            EXPECT_EQ(read_file(seen / "stdin"), "");
        }
        EXPECT_EQ(tree(seen / "home"), expected_tree);
    }
    // This also guards the loop above, which would check nothing if the record folder were empty.
    EXPECT_EQ(homes.size(), 3u) << "each test needs a home of its own";
}

TEST_F(IntakeRun, AnExtendedLengthTempDirectoryHoldsTheHomesAsItIsNamed) {
    if (!built_for_windows) GTEST_SKIP() << "\\\\?\\ paths are a Windows matter";
    // Read as a relative path, "\\?\Z:\x" became "Z:\?\Z:\x" and every test failed.
    const std::string extended = "\\\\?\\" + support::path_to_utf8(temp);
    const fs::path record = scratch.path() / "record";
    const SuiteRun run = run_suite({{"TMP", extended},
                                    {"TEMP", extended},
                                    {"FAKE_VOR_RECORD", support::path_to_utf8(record)},
                                    {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
                                   {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(run.output.status.code, 0u) << run.report;
    for (const auto& entry : fs::directory_iterator(record)) {
        const std::string home = extended + "\\" + support::path_to_utf8(entry.path().filename());
        EXPECT_TRUE(read_file(entry.path() / "env").starts_with("HOME=" + home + "\n"))
            << read_file(entry.path() / "env");
    }
}

TEST_F(IntakeRun, SettingsHoldTheCliPathWithForwardSlashes) {
    const fs::path record = scratch.path() / "record";
    // This build of the suite was given a CLI path with a space and a double quote in it, which
    // puts the JSON escaping to the test. The fake still does the running and the recording.
    run_suite({{"FAKE_VOR_RECORD", support::path_to_utf8(record)}, {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
              {"--exact", "stdin_body_accepted"}, NEW_ALARM_INTAKE_ODD_PATH);
    // The filter selects one test, so the record holds one folder and its first entry is the run
    // in question. The other tests that read the record this way rely on the same filter.
    const fs::path seen = fs::directory_iterator(record)->path();
    // The backslash is part of this raw string: it is the JSON escape of the quote in the path,
    // and belongs in the settings file. The folder separators are forward slashes and need no
    // escape.
    const std::string p = R"(C:/Users/dev x/odd\"q/vor.exe)";
    EXPECT_EQ(read_file(seen / "home" / ".claude" / "settings.json"),
              R"({"env":{"VOR":")" + p + R"(","LIVE":")" + p + R"( live"},"hooks":{}})");
}

TEST_F(IntakeRun, TheTargetRunnerCommandComesFirst) {
    const std::string runner = FAKE_VOR_PATH;
    if (runner.find(' ') != std::string::npos) {
        GTEST_SKIP() << "the runner command is split at spaces, and the path of fake_vor holds one: " << runner;
    }
    // fake_vor itself is the runner here and records what it is given: the
    // runner's other words, then the CLI's path, then the test's arguments.
    const fs::path record = scratch.path() / "record";
    // The CLI is named explicitly because the fake plays the runner in this test. Its record then
    // shows the CLI's path as an ordinary argument, between the runner's own word and the request.
    const SuiteRun run = run_suite({{"VOR_TARGET_RUNNER", runner + " --runner-word"},
                                    {"VOR_EXE", VOR_PATH},
                                    {"FAKE_VOR_RECORD", support::path_to_utf8(record)},
                                    {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
                                   {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(run.output.status.code, 0u) << run.report;
    const fs::path seen = fs::directory_iterator(record)->path();
    std::string args = "--runner-word\n";
    args.append(VOR_PATH).append("\nnew-alarm\ntest-id\n+1h\n");
    EXPECT_EQ(read_file(seen / "args"), args);
    EXPECT_EQ(read_file(seen / "stdin"), "stdin reminder body");
}

TEST_F(IntakeRun, TheTargetRunnerStartsTheCli) {
    if (built_for_windows) {
        GTEST_SKIP() << "Windows has no /usr/bin/env, nor another program that runs a command with variables added";
    }
    // The runner adds the marker to the CLI's environment, so the test passes
    // only when the runner really started the CLI.
    const SuiteRun run = run_suite({{"VOR_TARGET_RUNNER", "/usr/bin/env FAKE_VOR_STDERR=NEW-ALARM-SCHEDULED"}},
                                   {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(run.output.status.code, 0u) << run.report;
}

TEST_F(IntakeRun, ARunnerInAFolderWithSpacesIsGivenInQuotesAndNamedOnlyWhenFound) {
    const fs::path folder = scratch.path() / "Program Files" / "tool";
    fs::create_directories(folder);
    const std::string suffix(support::executable_suffix());
    const fs::path runner = folder / ("runner" + suffix);
    fs::copy_file(FAKE_VOR_PATH, runner);
    const std::string path = support::path_to_utf8(runner);
    const fs::path record = scratch.path() / "record";
    // Double quotes group words and are then dropped: the command splits into the runner's path,
    // --runner-word and the single word "two words".
    const SuiteRun quoted = run_suite({{"VOR_TARGET_RUNNER", "\"" + path + "\" --runner-word \"two words\""},
                                       {"VOR_EXE", VOR_PATH},
                                       {"FAKE_VOR_RECORD", support::path_to_utf8(record)},
                                       {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
                                      {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(quoted.output.status.code, 0u) << quoted.report;
    // The report joins the words with plain spaces and leaves out the quotes, so "two words" can
    // no longer be told from two arguments here. The exact split is checked through the recorded
    // arguments below.
    EXPECT_NE(quoted.report.find("\ntarget runner: " + path + " --runner-word two words (VOR_TARGET_RUNNER)\n"),
              std::string::npos)
        << quoted.report;
    // Without the record folder the directory iterator below would throw, and the report that
    // explains the failure would not be shown.
    ASSERT_TRUE(fs::is_directory(record)) << quoted.report;
    std::string args = "--runner-word\ntwo words\n";
    args.append(VOR_PATH).append("\nnew-alarm\ntest-id\n+1h\n");
    EXPECT_EQ(read_file(fs::directory_iterator(record)->path() / "args"), args);

    // Unquoted, the path ends at its first space, where no runner is.
    const std::string cut = path.substr(0, path.find(" Files"));
    const SuiteRun unquoted =
        run_suite({{"VOR_TARGET_RUNNER", path + " --runner-word"}}, {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(unquoted.output.status.code, 101u) << unquoted.report;
    const std::string said = "the target runner \"" + cut + "\" named in VOR_TARGET_RUNNER does not exist";
    // The problem is told twice, once on the target runner line and once as a line of its own,
    // which goes on with the advice to use double quotes. Each search is tied to a line start so
    // that one cannot stand in for the other.
    EXPECT_NE(unquoted.report.find("\ntarget runner: not found: " + said), std::string::npos) << unquoted.report;
    EXPECT_NE(unquoted.report.find("\n" + said + " (a path with spaces is given in double quotes"), std::string::npos)
        << unquoted.report;
}

TEST_F(IntakeRun, ARunnerNamedWithoutAPathIsLookedForOnPath) {
    const fs::path runners = scratch.path() / "runners";
    fs::create_directory(runners);
    const std::string suffix(support::executable_suffix());
    // The file carries the platform's executable suffix while the command below names it without
    // one, so the lookup on Windows has to supply the suffix.
    fs::copy_file(FAKE_VOR_PATH, runners / ("fake-runner" + suffix));
    // The new folder goes in front of the PATH there is, rather than replacing it, so whatever
    // else the run needs from PATH can still be found. An unset PATH counts as empty.
    const std::string path =
        support::path_to_utf8(runners) + support::path_list_separator() + support::get_env("PATH").value_or("");
    const fs::path record = scratch.path() / "record";
    const SuiteRun found = run_suite({{"VOR_TARGET_RUNNER", "fake-runner --runner-word"},
                                      {"PATH", path},
                                      {"VOR_EXE", VOR_PATH},
                                      {"FAKE_VOR_RECORD", support::path_to_utf8(record)},
                                      {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
                                     {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(found.output.status.code, 0u) << found.report;
    ASSERT_TRUE(fs::is_directory(record)) << found.report;
    const fs::path seen = fs::directory_iterator(record)->path();
    std::string args = "--runner-word\n";
    args.append(VOR_PATH).append("\nnew-alarm\ntest-id\n+1h\n");
    EXPECT_EQ(read_file(seen / "args"), args);

    // A bare name gets a message of its own, "was not found on PATH", where a runner given with a
    // path is said not to exist. The run uses the same PATH as before, so the name is all that
    // differs.
    const SuiteRun missing = run_suite({{"VOR_TARGET_RUNNER", "no-such-runner-here --flag"}, {"PATH", path}},
                                       {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(missing.output.status.code, 101u) << missing.report;
    EXPECT_NE(missing.report.find("the target runner \"no-such-runner-here\" named in VOR_TARGET_RUNNER "
                                  "was not found on PATH"),
              std::string::npos)
        << missing.report;
}

// Where a working vor lies for one run. The two flags are set against each other, so that a search
// on PATH would change the outcome of both cases.
struct RelativeCliCase {
    std::string label;
    bool good_in_working_dir;  // else a broken vor there
    bool good_on_path;         // else no vor on PATH
    std::uint32_t status;
};

TEST_F(IntakeRun, ACliPathWithoutASlashIsRelativeToTheWorkingDirectoryNeverSearchedOnPath) {
    if (built_for_windows) {
        GTEST_SKIP() << "the suite is started in another working directory through /bin/sh";
    }
    const fs::path work = scratch.path() / "work";
    const fs::path on_path = scratch.path() / "on path";
    fs::create_directory(work);
    fs::create_directory(on_path);
    // This copy stays in place for both cases; a case puts it within reach by adding the folder to
    // PATH or leaves it out.
    fs::copy_file(FAKE_VOR_PATH, on_path / "vor");
    const std::vector<RelativeCliCase> cases = {
        {"a good ./vor and none on PATH", true, false, 0},
        {"a broken ./vor and a good one on PATH", false, true, 101},
    };
    for (const RelativeCliCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the vor of the case before, so that the copy below finds its target free. On the
        // first round there is nothing to remove, which fs::remove does not treat as an error.
        fs::remove(work / "vor");
        if (c.good_in_working_dir) {
            fs::copy_file(FAKE_VOR_PATH, work / "vor");
        } else {
            // This vor says who it is and fails, so the report proves which program ran. Its text
            // is 11 bytes, the 10 of "broken vor" and the newline, as the check at the end of the
            // loop expects.
            support::write_file(work / "vor", "#!/bin/sh\necho broken vor >&2\nexit 3\n");
            fs::permissions(work / "vor", fs::perms::owner_all);
        }
        // PATH is built from scratch rather than extended, so a vor in some other folder of the
        // developer's PATH cannot decide the result.
        const std::string path = (c.good_on_path ? support::path_to_utf8(on_path) + ":" : "") + "/usr/bin:/bin";
        const SuiteRun run =
            run_suite_through({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", support::path_to_utf8(work)},
                              {{"VOR_EXE", "vor"}, {"PATH", path}, {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
                              {"--exact", "stdin_body_accepted"});
        EXPECT_EQ(run.output.status.code, c.status) << run.report << std::string_view(run.output.err);
        if (c.status != 0) {
            EXPECT_NE(run.report.find("stderr (11 bytes):\nbroken vor\n"), std::string::npos) << run.report;
        }
    }
}

// Words that start a command in a mount namespace of its own, where it may
// mount file systems that vanish with it; empty where none can be made.
std::vector<std::string> in_own_mount_namespace() {
    // The list is deliberately incomplete: the script mounts on $0, so a caller has to append the
    // mount point before the command. A caller that wants no mount has to replace the last word,
    // the script.
    const std::vector<std::string> words = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                            "mount -t tmpfs none \"$0\" && exec \"$@\""};
    if (built_for_windows || !fs::exists(words.front())) return {};
    // Only a trial run tells whether namespaces and mounts are allowed, since the program may
    // exist and still be refused. The probe goes through the whole sequence on a folder of its own
    // with /bin/true as the command, and any failure gives the empty list.
    const support::TempDir target = support::TempDir::create();
    support::Command probe(words.front());
    for (std::size_t i = 1; i < words.size(); ++i) probe.arg(words[i]);
    if (!probe.arg(target.path().string()).arg("/bin/true").run().status.success()) return {};
    return words;
}

TEST_F(IntakeRun, WithoutProcTheSuiteStillFindsTheCli) {
    if (built_for_windows) GTEST_SKIP() << "/proc is a POSIX matter";
    // The address sanitizer's runtime reads its options from /proc and needs
    // it for the leak check at exit.
    if (address_sanitized) GTEST_SKIP() << "the address sanitizer's runtime needs /proc";
    // An empty /proc in a mount namespace of the run's own.
    std::vector<std::string> no_proc = in_own_mount_namespace();
    if (no_proc.empty()) GTEST_SKIP() << "no mount namespace can be made here";
    // This becomes $0 of the script, the place where the empty file system is mounted. The mount
    // is seen by the suite and what it starts, not by this test's own process.
    no_proc.push_back("/proc");
    // The suite runs from a copy with a vor next to it, so the second round does not depend on
    // VOR_EXE to name a CLI.
    const fs::path bin = scratch.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(NEW_ALARM_INTAKE_PATH, bin / "new_alarm_intake");
    fs::copy_file(FAKE_VOR_PATH, bin / "vor");
    for (const auto& [label, vor_exe] :
         {std::pair{"VOR_EXE given", std::string(FAKE_VOR_PATH)}, std::pair{"vor beside the suite", std::string()}}) {
        SCOPED_TRACE(label);
        const SuiteRun run =
            run_suite_through(no_proc, {{"VOR_EXE", vor_exe}, {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
                              {"--exact", "stdin_body_accepted"}, bin / "new_alarm_intake");
        EXPECT_EQ(run.output.status.code, 0u) << run.report << std::string_view(run.output.err);
    }
}

TEST_F(IntakeRun, ASandboxHomeIsPrivateToItsOwnerAndItsFixturesKeepTheirModes) {
    if (built_for_windows) GTEST_SKIP() << "Windows homes keep the permissions of the user's temp dir";
    // The CLI shows the modes it finds, and fails so that they reach the report.
    const fs::path cli = scratch.path() / "show-modes";
    // Each line is the type and the nine permission letters; cut drops the rest, which would vary
    // from machine to machine. The loop writes to standard error, and the failing exit makes the
    // suite print that stream.
    support::write_file(cli,
                        "#!/bin/sh\n"
                        "for p in \"$HOME\" \"$HOME/.claude/settings.json\" \"$RIX_HOME\"; do\n"
                        "  ls -ld \"$p\" | cut -c1-10\n"
                        "done >&2\n"
                        "exit 1\n");
    fs::permissions(cli, fs::perms::owner_all);
    // The umask is fixed so that the expected modes do not depend on who runs the test. Under 022
    // a new file gets rw-r--r-- and a new folder rwxr-xr-x. The last word, sh, only fills $0.
    const SuiteRun run =
        run_suite_through({"/bin/sh", "-c", "umask 022 && exec \"$@\"", "sh"},
                          {{"VOR_EXE", support::path_to_utf8(cli)}}, {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(run.output.status.code, 101u) << run.report;
    // Three lines of ten letters and a newline make the 33 bytes. The home shows drwx------
    // although the umask alone would leave it readable to others, so that mode has to be set on
    // purpose, and the entries inside must not be tightened along with it.
    EXPECT_NE(run.report.find("stderr (33 bytes):\ndrwx------\n-rw-r--r--\ndrwxr-xr-x\n"), std::string::npos)
        << run.report;
}

TEST_F(IntakeRun, AHomeThatCannotBeRemovedIsNamedInAWarningOrFailsItsTestWhenAskedTo) {
    // The CLI mounts a file system on a folder of its home, which no removal
    // can take away while the mount lasts: the namespace of the suite's run.
    std::vector<std::string> own_mounts = in_own_mount_namespace();
    if (own_mounts.empty()) GTEST_SKIP() << "no mount namespace can be made here";
    // The last word was the script that mounts first. This one starts the command in the new
    // namespace and mounts nothing, since here the CLI does the mounting; the "sh" that follows
    // fills $0.
    own_mounts.back() = "exec \"$@\"";
    own_mounts.push_back("sh");
    const fs::path cli = scratch.path() / "mounting-vor";
    // The marker is written only if the mount succeeded. A refused mount therefore fails the
    // intake test instead of passing with a home that could be removed after all.
    support::write_file(cli, "#!/bin/sh\nmount -t tmpfs none \"$RIX_HOME\" && echo NEW-ALARM-SCHEDULED >&2\n");
    fs::permissions(cli, fs::perms::owner_all);
    struct Case {
        Env settings;
        std::uint32_t status;
        std::string verdict;
        std::string after;
    };
    // By default a home left behind is a warning and the test keeps its verdict. With
    // VOR_HOME_LEFTOVERS=fail the same leftover turns a run that met every expectation into a
    // failure.
    const std::vector<Case> cases = {
        {{}, 0, "test stdin_body_accepted ... ok", " (set VOR_HOME_LEFTOVERS=fail to fail the test instead)"},
        {{{"VOR_HOME_LEFTOVERS", "fail"}}, 101, "test stdin_body_accepted ... FAILED", " (VOR_HOME_LEFTOVERS=fail)"},
    };
    for (const Case& c : cases) {
        Env env = {{"VOR_EXE", support::path_to_utf8(cli)}};
        env.insert(env.end(), c.settings.begin(), c.settings.end());
        const SuiteRun run = launch_through(own_mounts, env, {"--exact", "stdin_body_accepted"});
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(temp)) left.push_back(entry.path());
        // The checks below use left[0], so the test stops here unless exactly one home remains.
        ASSERT_EQ(left.size(), 1u) << run.report;
        EXPECT_EQ(run.output.status.code, c.status) << run.report;
        EXPECT_NE(run.report.find(c.verdict), std::string::npos) << run.report;
        const std::string named = "sandbox home left behind: remove " + support::path_to_utf8(left[0]) + ": rix stays";
        const auto at = run.report.find(named);
        ASSERT_NE(at, std::string::npos) << run.report;
        // The text from the warning to the end of its line is cut out first, so the remark about
        // VOR_HOME_LEFTOVERS must stand on the same line as the home it concerns.
        EXPECT_NE(run.report.substr(at, run.report.find('\n', at) - at).find(c.after), std::string::npos) << run.report;
        // The mount ended with the run's namespace, so the folder can be removed from here. Left
        // in place, it would be counted as a second leftover in the next case.
        fs::remove_all(left[0]);
    }
}

// A setting or argument that has to be refused before any test starts. The message is compared
// with the beginning of standard error, so it may stop short of a part that differs between
// systems, such as the reason a report cannot be written.
struct PreflightCase {
    std::string label;
    Env env;
    std::vector<std::string> args;
    std::string message;
};

TEST_F(IntakeRun, WhatCanBeCheckedFirstStopsTheRunBeforeAnyCliStarts) {
    // The fake would write its record here, so the folder's absence after each run shows that no
    // CLI was started.
    const fs::path record = scratch.path() / "record";
    const std::string missing = support::path_to_utf8(scratch.path() / "no vor here");
    const std::string folder = support::path_to_utf8(scratch.path());
    const std::string report = support::path_to_utf8(scratch.path() / "no such folder" / "report.xml");
    const std::vector<PreflightCase> cases = {
        {"a missing VOR_EXE",
         {{"VOR_EXE", missing}},
         {},
         "error: VOR_EXE names \"" + missing + "\", which does not exist\n"},
        {"a folder as VOR_EXE",
         {{"VOR_EXE", folder}},
         {},
         "error: VOR_EXE names \"" + folder + "\", which is not a regular file\n"},
        {"a JUnit report in a missing folder",
         {},
         {"--junit", report},
         "error: cannot write the JUnit report to \"" + report + "\": "},
    };
    std::vector<PreflightCase> all = cases;
    // The interpreter has to be recognised as a bare name, with .exe, with a folder in front and
    // in capitals. The message quotes the first word alone: "cmd /c" gives "cmd", and "cmd.exe",
    // which has no space, is quoted whole.
    for (const std::string runner : {"cmd /c", "C:\\Windows\\System32\\CMD.EXE /c", "cmd.exe"}) {
        all.push_back({"VOR_TARGET_RUNNER=" + runner,
                       {{"VOR_TARGET_RUNNER", runner}},
                       {},
                       "error: VOR_TARGET_RUNNER names the command interpreter (\"" +
                           runner.substr(0, runner.find(' ')) +
                           "\"), which would read vor's arguments as commands: set VOR_EXE to the batch file itself "
                           "(VOR_EXE=...\\vor.cmd)"});
    }
    all.push_back({"VOR_HOME_LEFTOVERS=keep",
                   {{"VOR_HOME_LEFTOVERS", "keep"}},
                   {},
                   "error: VOR_HOME_LEFTOVERS must be \"warn\" or \"fail\", got \"keep\"\n"});
    // Zero and a negative number parse but are not positive, "5s" has text after its number, and
    // "nan" is a value that some number parsers accept. The message has to quote each one as it
    // was given.
    for (const std::string bad : {"0", "-1", "ten", "5s", "nan"}) {
        all.push_back({"VOR_TIMEOUT=" + bad,
                       {{"VOR_TIMEOUT", bad}},
                       {},
                       "error: VOR_TIMEOUT must be a positive number of seconds, got \"" + bad + "\"\n"});
    }
    for (PreflightCase& c : all) {
        SCOPED_TRACE(c.label);
        c.env.emplace_back("FAKE_VOR_RECORD", support::path_to_utf8(record));
        const SuiteRun run = run_suite(c.env, c.args);
        EXPECT_EQ(run.output.status.code, 101u);
        EXPECT_TRUE(std::string(run.output.err).starts_with(c.message)) << run.output.err;
        const std::string err = run.output.err.str();
        // One newline means one line of explanation: a second message or a usage text after the
        // error would raise the count.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(run.report, "");
        EXPECT_FALSE(fs::exists(record)) << "a CLI was started";
    }
}

// The report block of `test`'s failure in `report`, from its heading to the
// rerun line.
std::string failure_block(const std::string& report, const std::string& test) {
    // The block ends at the first empty line after the heading, or at the end of the report if
    // there is none. A stream with an empty line in it would cut the block short, so the callers
    // choose output without one. A missing heading gives an empty string.
    const auto block = report.find("---- " + test + " stdout ----\n");
    if (block == std::string::npos) return {};
    return report.substr(block, report.find("\n\n", block) - block);
}

TEST_F(IntakeRun, AFailureShowsWhatItTakesToActOnIt) {
    // One line of 20,000 bytes, so the cut has to go by bytes. The report keeps 4,096 at each end
    // and leaves out 20,000 - 8,192 = 11,808. The marker goes to standard output, where it does
    // not count, so the test fails on an exit of 0.
    const std::string long_stderr(20000, 'e');
    const SuiteRun run = run_suite({{"FAKE_VOR_STDOUT", "NEW-ALARM-SCHEDULED\\n"}, {"FAKE_VOR_STDERR", long_stderr}},
                                   {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(run.output.status.code, 101u);
    const std::string output = failure_block(run.report, "stdin_body_accepted");
    const auto home_at = output.find("sandbox home: ");
    ASSERT_NE(home_at, std::string::npos) << run.report;
    // The 14 is the length of "sandbox home: "; the home's path runs from there to the end of the
    // line. The path differs from run to run, so it is read from the report and then used to build
    // the expected text.
    const std::string home = output.substr(home_at + 14, output.find('\n', home_at) - home_at - 14);
    const std::string cli = FAKE_VOR_PATH;
    // Quoted as the platform passes it; the quoting itself is judged in posix_args_test and windows_args_test.
    const std::string line = support::Command(FAKE_VOR_PATH).arg("new-alarm").arg("test-id").arg("+1h").command_line();
    for (const std::string& part : {
             "vor: " + cli + "\n",
             "command line: " + line + "\n",
             "environment overrides:\n    HOME=" + home + "\n    USERPROFILE=" + home +
                 "\n    RIX_HOME=" + support::path_to_utf8(fs::path(support::path_from_utf8(home)) / "rix") + "\n",
             "sandbox home: " + home + "\nstdin (19 bytes):\nstdin reminder body\nstatus: exit code: 0\n",
             std::string("stdout (20 bytes):\nNEW-ALARM-SCHEDULED\n"),
             std::string("stderr (20000 bytes, cut to its start and end; --nocapture shows it whole):\n"),
             "\n[... " + std::to_string(20000 - 2 * 4096) + " bytes left out ...]\n",
         }) {
        EXPECT_NE(output.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << output;
    }
    // The message points at the stream instead of repeating it, and the way
    // to rerun comes last.
    EXPECT_NE(output.find("\nexpected scheduled status; stderr=(20000 bytes, shown above)\n"), std::string::npos)
        << output;
    // The two kept ends of standard error take 8,192 bytes, which leaves 2,048 for everything else
    // in the block. A message that repeated the stream would go past the limit.
    EXPECT_LT(output.size(), 8192u + 2048u) << output;
    // The command is written for the shell a user is likely to paste it into: PowerShell syntax on
    // Windows, a variable in front of the command elsewhere.
    const std::string rerun = built_for_windows ? "$env:VOR_EXE='" + cli + "'; & '" NEW_ALARM_INTAKE_PATH "'"
                                                : "VOR_EXE='" + cli + "' " NEW_ALARM_INTAKE_PATH;
    EXPECT_TRUE(output.ends_with("\nrerun just this test, keeping its temporary files: " + rerun +
                                 " --exact stdin_body_accepted --keep-tmp"))
        << output;
    // Showing the path of the home does not keep it. That takes --keep-tmp, which this run was not
    // given.
    EXPECT_FALSE(fs::exists(support::path_from_utf8(home)));
    // A passing test shows none of it.
    const SuiteRun passing =
        run_suite({{"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}}, {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(passing.output.status.code, 0u) << passing.report;
    EXPECT_EQ(passing.report.find("command line: "), std::string::npos) << passing.report;
}

// Lines of `text`.
std::size_t lines_in(const std::string& text) {
    // Counts newlines, so text after the last newline is not counted as a line.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(IntakeRun, AChattyCliFailsInAScreenAndItsStreamsStayWholeWhereAsked) {
    // 5,000 lines of 50 bytes on each stream, and a failing exit.
    const Env chatty = {{"FAKE_VOR_EXIT", "1"},
                        {"FAKE_VOR_STDOUT", "out line of what a chatty CLI says, to be cut...\\n"},
                        {"FAKE_VOR_STDERR", "err line of what a chatty CLI says, to be cut...\\n"},
                        {"FAKE_VOR_REPEAT", "5000"}};
    const std::string junit = support::path_to_utf8(scratch.path() / "report.xml");
    const SuiteRun run = run_suite(chatty, {"--exact", "message_file_body_accepted", "--junit", junit});
    EXPECT_EQ(run.output.status.code, 101u);
    const std::string block = failure_block(run.report, "message_file_body_accepted");
    // The command, the outcome, 40 lines of each stream and the message.
    EXPECT_LT(lines_in(block), 100u) << block;
    // The report outside the failure block may add fewer than 20 lines, so the streams cannot have
    // been printed a second time elsewhere.
    EXPECT_LT(lines_in(run.report), lines_in(block) + 20u) << run.report;
    const std::string line = "err line of what a chatty CLI says, to be cut...\n";
    // The size is derived from the line itself. It serves for both streams, whose lines differ in
    // their first word, "out" or "err", but not in length.
    const std::string size = std::to_string(5000 * line.size());
    for (const std::string& part : {
             "stderr (" + size + " bytes, cut to its start and end; --nocapture shows it whole):\n",
             "\n[... " + std::to_string(4960 * line.size()) + " bytes left out ...]\n",
             "\nexpected success; status=exit code: 1 stderr=(" + size + " bytes, shown above)\nrerun just ",
         }) {
        EXPECT_NE(block.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << block;
    }
    // Both searches have to end at the same place, which means that the first status line is
    // followed directly by the shortened standard output.
    EXPECT_EQ(block.find("\nstatus: exit code: 1\nstdout (" + size + " bytes, cut"), block.find("\nstatus: ")) << block;
    // The JUnit report holds as much as the console one.
    const std::string xml = read_file(scratch.path() / "report.xml");
    EXPECT_LT(xml.size(), 3 * block.size()) << xml;

    // Asked for the whole output, the suite shows it; kept, the stream lies
    // whole beside the home.
    const SuiteRun whole = run_suite(chatty, {"--exact", "message_file_body_accepted", "--nocapture"});
    EXPECT_EQ(whole.output.status.code, 101u);
    EXPECT_NE(whole.report.find("stderr (" + size + " bytes):\n"), std::string::npos) << whole.report.substr(0, 2000);
    // With --nocapture the CLI's output may reach either stream of the suite, so the lines of both
    // are added up. Two times 5,000 lines must be there in full, and the suite's own lines take
    // the sum past 10,000.
    EXPECT_GT(lines_in(whole.report) + lines_in(whole.output.err.str()), 10000u);
    const SuiteRun kept = launch(chatty, {"--exact", "message_file_body_accepted", "--keep-tmp"});
    const std::string kept_block = failure_block(kept.report, "message_file_body_accepted");
    const auto named = kept_block.find("kept vor's whole stderr: ");
    ASSERT_NE(named, std::string::npos) << kept_block;
    // The 25 is the length of "kept vor's whole stderr: ", and the path runs from there to the end
    // of the line.
    const std::string path = kept_block.substr(named + 25, kept_block.find('\n', named) - named - 25);
    EXPECT_NE(kept_block.find("stderr=(" + size + " bytes, shown above; whole in " + path + ")\n"), std::string::npos)
        << kept_block;
    std::string expected;
    for (int i = 0; i < 5000; ++i) expected += line;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch, some
    // hundreds of kilobytes of the same line.
    EXPECT_TRUE(read_file(support::path_from_utf8(path)) == expected);
    // The run was asked to keep its files, so the test clears them away itself.
    for (const auto& entry : fs::directory_iterator(temp)) fs::remove_all(entry.path());
}

TEST_F(IntakeRun, ControlCharactersOfTheCliReachTheConsoleEscaped) {
    const SuiteRun run = run_suite({{"FAKE_VOR_EXIT", "1"},
                                    {"FAKE_VOR_STDERR", "\\x1b[2Jcleared\\x0dover\\x00nul\\x7f\\x0d\\nnext\\x09line"}},
                                   {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(run.output.status.code, 101u);
    EXPECT_NE(run.report.find("stderr (32 bytes):\n\\u{1b}[2Jcleared\\u{d}over\\u{0}nul\\u{7f}\r\nnext\tline\n"),
              std::string::npos)
        << run.report;
    // One raw escape character would be enough to let the CLI's output clear or recolour the
    // console, so none may appear anywhere in the report.
    EXPECT_EQ(run.report.find('\x1b'), std::string::npos) << run.report;
}

TEST_F(IntakeRun, AProgramForAnotherSystemIsAStartFailureNamingTheRunnerToSet) {
    if (built_for_windows) GTEST_SKIP() << "Windows starts no ELF program and says so otherwise";
    const fs::path exe = scratch.path() / "vor.exe";
    // MZ is how a Windows executable begins; the filler after it makes the file no program that
    // could run. The owner's execute permission set next is needed too, since without it the start
    // would fail as a permission error instead of a format error.
    support::write_file(exe, "MZ\x90" + std::string(200, 'x'));
    fs::permissions(exe, fs::perms::owner_all);
    const SuiteRun run = run_suite({{"VOR_EXE", support::path_to_utf8(exe)}}, {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(run.output.status.code, 101u);
    EXPECT_NE(run.report.find("\nspawn vor: start " + support::path_to_utf8(exe) +
                              " (a Windows program, which this system cannot run itself: start it through an "
                              "emulator): Exec format error; set VOR_TARGET_RUNNER to the command that runs it"),
              std::string::npos)
        << run.report;
}

TEST_F(IntakeRun, AFilterThatSelectsNothingIsNamedWithTheTestsThereAre) {
    const std::string warning =
        "warning: no test matches \"stdin_body_acepted\"; the tests are: "
        "message_file_body_accepted, positional_mangled_body_rejected, stdin_body_accepted\n";
    // A filter that matches nothing is by default a warning with exit 0, and --no-tests fail
    // raises it to 101. The filter is stdin_body_accepted with a letter missing, and the warning
    // has to be all of standard error in both runs.
    for (const auto& [args, status] :
         {std::pair{std::vector<std::string>{"stdin_body_acepted"}, 0u},
          std::pair{std::vector<std::string>{"stdin_body_acepted", "--no-tests", "fail"}, 101u}}) {
        const SuiteRun run = run_suite({}, args);
        EXPECT_EQ(run.output.status.code, status) << run.report;
        EXPECT_EQ(run.output.err, warning);
    }
}

TEST_F(IntakeRun, VorTimeoutEndsAHungCliAndShowsWhatItWrote) {
    // The fake would sleep for two minutes, far beyond the half second allowed. It has written the
    // right marker by then, and the test must still fail, with the output so far in the report.
    const SuiteRun hung = run_suite({{"VOR_TIMEOUT", "0.5"},
                                     {"FAKE_VOR_SLEEP_MS", "120000"},
                                     {"FAKE_VOR_STDOUT", "half"},
                                     {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
                                    {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(hung.output.status.code, 101u);
    EXPECT_NE(hung.report.find("vor did not finish within VOR_TIMEOUT=0.5 seconds and was ended; "
                               "stdout=(4 bytes, shown above) stderr=(19 bytes, shown above)"),
              std::string::npos)
        << hung.report;

    // The counterpart: a long timeout must not get in the way of a CLI that ends promptly.
    const SuiteRun prompt = run_suite({{"VOR_TIMEOUT", "120"}, {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
                                      {"--exact", "stdin_body_accepted"});
    EXPECT_EQ(prompt.output.status.code, 0u) << prompt.report;
}

// Without VOR_EXE the suite runs the vor its build left for it, wherever the
// suite itself is; a suite whose build named none looks beside itself.
TEST_F(IntakeRun, WithoutVorExeTheBuildsCliOrTheOneBesideTheSuiteRuns) {
    // The suite is copied into bin/deps while vor goes into bin, one folder up. The search beside
    // the suite has to cover that layout too, as the later run that finds the vor shows.
    const fs::path bin = scratch.path() / "bin";
    const std::string suffix(support::executable_suffix());
    fs::create_directories(bin / "deps");
    // fake_vor prints no marker here, so only the stand-in vor passes.
    fs::copy_file(FAKE_VOR_PATH, bin / ("vor" + suffix));
    const fs::path built = bin / "deps" / ("new_alarm_intake" + suffix);
    fs::copy_file(NEW_ALARM_INTAKE_PATH, built);
    const SuiteRun own = run_suite({{"VOR_EXE", ""}}, {"--exact", "stdin_body_accepted"}, built);
    EXPECT_EQ(own.output.status.code, 0u) << own.report;

    // The decoy goes away first, so that the suite whose build named no usable CLI has none to
    // find and must say so.
    fs::remove(bin / ("vor" + suffix));
    const fs::path unnamed = bin / "deps" / ("new_alarm_intake_odd" + suffix);
    fs::copy_file(NEW_ALARM_INTAKE_ODD_PATH, unnamed);
    const Env env = {{"VOR_EXE", ""}, {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}};
    const SuiteRun nothing = run_suite(env, {"--exact", "stdin_body_accepted"}, unnamed);
    EXPECT_EQ(nothing.output.status.code, 101u);
    // Known before any test starts, so no test runs.
    EXPECT_TRUE(std::string(nothing.output.err).starts_with("error: the build did not supply the location of vor"))
        << nothing.output.err;
    EXPECT_EQ(nothing.report, "");

    // The same vor is put back and nothing else changes, so the passing run can be put down to the
    // search beside the suite.
    fs::copy_file(FAKE_VOR_PATH, bin / ("vor" + suffix));
    const SuiteRun found = run_suite(env, {"--exact", "stdin_body_accepted"}, unnamed);
    EXPECT_EQ(found.output.status.code, 0u) << found.report;

    if (built_for_windows) return;
    // Started by a shell that found it on PATH: argv[0] is its bare name, all
    // a system without /proc offers beside the path execve was given.
    Env through_path = env;
    through_path.emplace_back("PATH", support::path_to_utf8(bin / "deps") + ":/usr/bin:/bin");
    // The suite's path is the first word after the script, so it lands in $0 and is not passed on;
    // "$@" holds the arguments alone. The shell then finds the program by its bare name on the
    // PATH set above.
    const SuiteRun by_name = run_suite_through({"/bin/sh", "-c", "exec new_alarm_intake_odd \"$@\""}, through_path,
                                               {"--exact", "stdin_body_accepted"}, unnamed);
    EXPECT_EQ(by_name.output.status.code, 0u) << by_name.report << std::string_view(by_name.output.err);
}

TEST_F(IntakeRun, AVorExeOtherThanTheBuiltCliIsNamedInTheOutput) {
    // Both runs pass, and a passing test's output is normally not shown. --show-output brings it
    // into the report, where the note would stand.
    const std::vector<std::string> args = {"--exact", "stdin_body_accepted", "--show-output"};
    const SuiteRun other = run_suite({{"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}}, args);
    EXPECT_EQ(other.output.status.code, 0u) << other.report;
    EXPECT_NE(other.report.find(std::string("note: VOR_EXE names ") + FAKE_VOR_PATH +
                                ", not the vor this suite was built for, " + VOR_PATH + "\n"),
              std::string::npos)
        << other.report;

    // With VOR_EXE naming the very CLI the suite was built for there is nothing to point out, so
    // the note must be absent.
    const SuiteRun built = run_suite({{"VOR_EXE", VOR_PATH}}, args);
    EXPECT_EQ(built.output.status.code, 0u) << built.report;
    EXPECT_EQ(built.report.find("note: VOR_EXE"), std::string::npos) << built.report;
}

// What the CLI does after a descendant has moved out of reach of a kill aimed at its process
// group: it either hangs as well or ends and leaves the descendant holding the pipes.
struct EscapeCase {
    std::string label;
    std::string then;     // what the CLI does once its descendant has left the process group
    std::string message;  // what the failure says
};

TEST_F(IntakeRun, VorTimeoutAlsoEndsWhatLeftTheCliProcessGroup) {
    if (built_for_windows) GTEST_SKIP() << "a job holds every descendant on Windows";
    if (!finds_what_left_the_group) GTEST_SKIP() << "this build's POSIX code ends the process group only";
    // Each message goes on with " seconds" after the VOR_TIMEOUT in effect.
    const std::vector<EscapeCase> cases = {
        {"the CLI hangs", "exec sleep 600", "vor did not finish within VOR_TIMEOUT="},
        // The blame goes to what held the output, not to the CLI.
        {"the CLI ends, the descendant holds its pipes", "echo NEW-ALARM-SCHEDULED >&2",
         "but what it started still held its output when VOR_TIMEOUT="},
    };
    const fs::path cli = scratch.path() / "escaping-vor";
    // The descendant starts a session of its own and writes its id once it has.
    support::write_file(cli,
                        "#!/bin/sh\n"
                        "setsid sh -c 'echo $$ > \"$1.new\"; mv \"$1.new\" \"$1\"; exec sleep 600' sh \"$ESCAPED\" &\n"
                        "while [ ! -s \"$ESCAPED\" ]; do sleep 0.01; done\n"
                        "eval \"$THEN\"\n");
    fs::permissions(cli, fs::perms::owner_all);
    // The form in which /proc shows the command line, with a NUL after each argument. The length
    // of 10 is given because the constructor would otherwise stop at the first NUL. The literal is
    // in two parts because \0 followed directly by 600 would be read as the octal escape \060 and
    // a 0.
    const std::string survivor(
        "sleep\0"
        "600\0",
        10);
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path escaped = scratch.path() / "escaped";
        // A timeout that ran out before the descendant had left the group
        // proves nothing: the run is made again with four times as long.
        SuiteRun run;
        std::string timeout;
        // Tries 1, 4 and then 16 seconds, and stops as soon as the descendant has left its file.
        // The variable timeout keeps the last value used, because the message checked below names
        // it.
        for (int seconds = 1; !fs::exists(escaped) && seconds <= 16; seconds *= 4) {
            timeout = std::to_string(seconds);
            run = run_suite({{"VOR_EXE", support::path_to_utf8(cli)},
                             {"VOR_TIMEOUT", timeout},
                             {"ESCAPED", escaped.string()},
                             {"THEN", c.then},
                             {"VOR_OUTPUT_GRACE", "5"}},
                            {"--exact", "stdin_body_accepted"});
        }
        EXPECT_EQ(run.output.status.code, 101u) << run.report;
        EXPECT_NE(run.report.find(c.message + timeout + " seconds"), std::string::npos) << run.report;
        const std::string written = fs::exists(escaped) ? read_file(escaped) : "";
        // Removed for the next case: the loop above runs the suite only while this file is
        // missing, and a stale one would leave that case without a run.
        fs::remove(escaped);
        const std::string pid = written.substr(0, written.find('\n'));
        ASSERT_FALSE(pid.empty()) << "the descendant never started";
        // The command line is compared, not just the existence of the id, because the system may
        // have given the id to another process since.
        const std::string command = read_file("/proc/" + pid + "/cmdline");
        EXPECT_NE(command, survivor) << "process " << pid << " survived";
        // A descendant that did survive would sleep on for up to ten minutes, so the test ends it
        // after reporting the failure.
        if (command == survivor) support::Command("/bin/kill").arg("-9").arg(pid).run();
    }
}

TEST_F(IntakeRun, TheStandInVorPassesAllThree) {
    const SuiteRun run = run_suite({{"VOR_EXE", VOR_PATH}}, {});
    EXPECT_EQ(run.output.status.code, 0u) << run.report << run.output.err;
    EXPECT_NE(run.report.find("3 passed; 0 failed"), std::string::npos) << run.report;
}

TEST_F(IntakeRun, OneThreadRunsTheTableInNameOrder) {
    const SuiteRun run = run_suite({{"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}}, {"--test-threads", "1"});
    const auto first = run.report.find("test message_file_body_accepted ... ");
    const auto second = run.report.find("test positional_mangled_body_rejected ... ");
    const auto third = run.report.find("test stdin_body_accepted ... ");
    // Only the last position needs this check. A missing first or second line gives npos, which
    // already fails the comparison it starts, while a missing third would satisfy second < third.
    ASSERT_NE(third, std::string::npos) << run.report;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST_F(IntakeRun, FiltersSelectByName) {
    // Filters match part of a name when --exact is absent: body_accepted occurs in two of the
    // three names, mangled in one.
    for (const auto& [filter, listed] : {std::pair{"body_accepted", 2}, std::pair{"mangled", 1}}) {
        const SuiteRun run = run_suite({}, {"--list", filter});
        EXPECT_EQ(run.output.status.code, 0u);
        int lines = 0;
        // A listed test is a line ending in ": test". Searching on from one position past each hit
        // counts them all and ends when find returns npos.
        for (std::size_t at = run.report.find(": test"); at != std::string::npos;
             at = run.report.find(": test", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, listed) << run.report;
    }
}

TEST_F(IntakeRun, ListAndHelpWorkWhateverTheEnvironmentSays) {
    // Settings that would bear on a run of the tests, among them a thread count of 0. Listing and
    // help run none, so they must still answer with exit 0.
    const Env hostile = {{"TESTKIT_THREADS", "0"}, {"TESTKIT_NOCAPTURE", "x"}, {"NO_COLOR", "1"}};
    for (const auto& [option, expected] :
         {std::pair{"--list", "stdin_body_accepted: test"}, std::pair{"--help", "Usage: "}}) {
        SCOPED_TRACE(option);
        const SuiteRun run = run_suite(hostile, {option});
        EXPECT_EQ(run.output.status.code, 0u) << run.report << std::string_view(run.output.err);
        EXPECT_NE(run.report.find(expected), std::string::npos) << run.report;
    }
}

struct KeepCase {
    std::string label;
    std::vector<std::string> args;
    Env env;
    std::uint32_t status;
    std::size_t kept;  // sandbox homes left behind, one per failed test
};

TEST_F(IntakeRun, AFailedTestKeepsItsSandboxHomeOnlyWhenAsked) {
    const std::string stdin_test = "stdin_body_accepted";
    const Env all_fail = {{"FAKE_VOR_EXIT", "3"}};
    // With the marker and the fake's exit of 0 the two accepted tests pass and the mangled-body
    // test fails. The same settings thus give a pure pass when filtered to stdin_test and one
    // failure among passes when not.
    const Env one_fails = {{"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}};
    // Takes the settings by value, so all_fail stays as it is for the other rows of the table.
    const auto with = [](Env env, const std::string& name, const std::string& value) {
        env.emplace_back(name, value);
        return env;
    };
    const std::vector<KeepCase> cases = {
        {"not asked", {"--exact", stdin_test}, all_fail, 101, 0},
        {"TESTKIT_KEEP_TMP=1", {"--exact", stdin_test}, with(all_fail, "TESTKIT_KEEP_TMP", "1"), 101, 1},
        {"--keep-tmp", {"--keep-tmp", "--exact", stdin_test}, all_fail, 101, 1},
        {"TESTKIT_KEEP_TMP=0", {"--exact", stdin_test}, with(all_fail, "TESTKIT_KEEP_TMP", "0"), 101, 0},
        {"a passing test", {"--keep-tmp", "--exact", stdin_test}, one_fails, 0, 0},
        {"one failure among passes", {"--keep-tmp"}, one_fails, 101, 1},
        {"three failures", {"--test-threads", "3"}, with(all_fail, "TESTKIT_KEEP_TMP", "yes"), 101, 3},
    };
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.label);
        const SuiteRun run = launch(c.env, c.args);
        EXPECT_EQ(run.output.status.code, c.status) << run.report;
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(temp)) kept.push_back(entry.path());
        EXPECT_EQ(kept.size(), c.kept) << run.report;
        // Where the list of failures starts. A home's line has to come after it, in the failed
        // test's own output, not somewhere in the progress lines above.
        const auto failures = run.report.find("\nfailures:\n");
        for (const fs::path& home : kept) {
            EXPECT_TRUE(fs::is_regular_file(home / ".claude" / "settings.json")) << home;
            EXPECT_TRUE(fs::is_directory(home / "rix")) << home;
            // Named in the failed test's own output, which the report shows
            // among the failures.
            const auto named = run.report.find("\nkept sandbox home: " + support::path_to_utf8(home) + "\n");
            EXPECT_NE(named, std::string::npos) << run.report;
            EXPECT_GT(named, failures) << run.report;
            // Cleared after its checks so that the next case counts its own homes alone.
            fs::remove_all(home);
        }
        if (c.kept == 0) {
            EXPECT_EQ(run.report.find("kept sandbox home"), std::string::npos) << run.report;
        }
    }
}

}  // namespace

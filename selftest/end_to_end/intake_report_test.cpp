// What new_alarm_intake says of a run, judged from outside on its output:
// what it tells before, during and after the tests, and what it refuses.

#include "selftest/common/intake_runs.hpp"
#include "selftest/common/test_files.hpp"
#include "selftest/common/test_platform.hpp"

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using intake_runs::Env;
using intake_runs::IntakeRun;
using intake_runs::SuiteRun;

// Given after --exact, the full name selects this test alone, which is why the headers below can
// expect "running 1 test".
const std::string stdin_test = "stdin_body_accepted";

// Words that start the suite in the working directory `dir`.
std::vector<std::string> in_directory(const fs::path& dir) {
    // The word after the sh script becomes $0, so `dir` is what cd receives, and the suite and its
    // arguments, appended by the caller, become "$@". The quotes keep paths with spaces whole. A
    // failed cd starts nothing, and exec puts the suite in the shell's place, so the exit status
    // seen is the suite's own.
    return {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", support::path_to_utf8(dir)};
}

// One row of the header table. `header` ends with its own newline, and `posix_only` marks rows
// that need a POSIX path, a POSIX program or a chosen working directory.
struct HeaderCase {
    std::string label;
    Env env;
    bool posix_only;
    std::string header;  // what comes between the opening blank line and "running 1 test"
    std::uint32_t status;
};

TEST_F(IntakeRun, TheReportOpensWithTheVorInUseAndTheRunner) {
    const fs::path work = scratch.path() / "work";
    fs::create_directory(work);
    // The copy is named plain "vor" so that the relative settings "vor" and "./vor" both find a
    // file in the working directory.
    fs::copy_file(FAKE_VOR_PATH, work / "vor");
    // getcwd names the folder without the links on the way to it.
    const std::string work_dir = support::path_to_utf8(fs::canonical(work));
    // Rows that leave VOR_EXE alone still expect this path marked (VOR_EXE). An empty VOR_EXE
    // counts as unset, so that row expects VOR_PATH instead.
    const std::string fake = FAKE_VOR_PATH;
    // The header must be the same whatever the outcome: the failing row has the CLI exit with 3,
    // the suite turns that into its own 101, and the header still matches that of the passing run.
    const std::vector<HeaderCase> cases = {
        {"VOR_EXE, a passing run",
         {{"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
         false,
         "vor: " + fake + " (VOR_EXE)\n",
         0},
        {"VOR_EXE, a failing run", {{"FAKE_VOR_EXIT", "3"}}, false, "vor: " + fake + " (VOR_EXE)\n", 101},
        {"no VOR_EXE", {{"VOR_EXE", ""}}, false, "vor: " VOR_PATH " (where the build put it)\n", 0},
        {"VOR_EXE a bare name",
         {{"VOR_EXE", "vor"}, {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
         true,
         "vor: " + work_dir + "/vor (VOR_EXE=vor, taken relative to the working directory " + work_dir +
             ", never looked up on PATH)\n",
         0},
        {"VOR_EXE relative with a folder",
         {{"VOR_EXE", "./vor"}, {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
         true,
         "vor: " + work_dir + "/vor (VOR_EXE=./vor, taken relative to the working directory " + work_dir + ")\n",
         0},
        {"a target runner",
         {{"VOR_TARGET_RUNNER", "/usr/bin/env FAKE_VOR_STDERR=NEW-ALARM-SCHEDULED"}},
         true,
         "vor: " + fake +
             " (VOR_EXE)\ntarget runner: /usr/bin/env FAKE_VOR_STDERR=NEW-ALARM-SCHEDULED (VOR_TARGET_RUNNER)\n",
         0},
    };
    for (const HeaderCase& c : cases) {
        if (c.posix_only && built_for_windows) continue;
        SCOPED_TRACE(c.label);
        // in_directory needs /bin/sh, so Windows starts the suite directly. The rows left there do
        // not depend on the working directory.
        const SuiteRun run = built_for_windows ? run_suite(c.env, {"--exact", stdin_test})
                                               : run_suite_through(in_directory(work), c.env, {"--exact", stdin_test});
        EXPECT_EQ(run.output.status.code, c.status) << run.report << std::string_view(run.output.err);
        // The header must be the first thing written. With its own newline and the one added here,
        // a row reads as a blank line, "vor: ... (VOR_EXE)", another blank line, then "running 1
        // test", so an extra or missing line anywhere before the tests fails the row.
        EXPECT_TRUE(run.report.starts_with("\n" + c.header + "\nrunning 1 test\n")) << run.report;
    }
    // Asking for the list runs nothing, so it has no header.
    const SuiteRun listed = run_suite({}, {"--list"});
    // Matching from the very first character shows that neither a blank line nor a "vor:" line
    // comes before the list.
    EXPECT_TRUE(listed.report.starts_with("message_file_body_accepted: test\n")) << listed.report;
}

TEST_F(IntakeRun, VorFoundBesideTheSuiteIsNamedAsSuch) {
    const fs::path bin = scratch.path() / "bin";
    fs::create_directory(bin);
    const std::string suffix(support::executable_suffix());
    // Suite and CLI are copied into one folder and the suite is started from its copy, because
    // "beside" is judged from where the running executable lies.
    fs::copy_file(NEW_ALARM_INTAKE_ODD_PATH, bin / ("new_alarm_intake_odd" + suffix));
    fs::copy_file(FAKE_VOR_PATH, bin / ("vor" + suffix));
    // VOR_EXE is emptied, since a value in effect would name the CLI and the one beside the suite
    // would not be reported.
    const SuiteRun run = run_suite({{"VOR_EXE", ""}, {"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"}},
                                   {"--exact", stdin_test}, bin / ("new_alarm_intake_odd" + suffix));
    EXPECT_EQ(run.output.status.code, 0u) << run.report;
    EXPECT_TRUE(run.report.starts_with("\nvor: " + support::path_to_utf8(bin / ("vor" + suffix)) +
                                       " (found beside this suite)\n\nrunning 1 test\n"))
        << run.report;
}

// The settings a failed run was given, written for the platform's shell.
std::string rerun_line(const Env& settings, const std::string& suite, const std::string& test) {
    // Settings are written in the order given, each before the program. On POSIX, VOR_TIMEOUT with
    // 30 becomes VOR_TIMEOUT='30' and a space; on Windows it becomes $env:VOR_TIMEOUT='30'; and a
    // space. Values go in unescaped, so pass none that holds a single quote.
    std::string line;
    for (const auto& [name, value] : settings) {
        line += built_for_windows ? "$env:" + name + "='" + value + "'; " : name + "='" + value + "' ";
    }
    // PowerShell takes a quoted path for a mere string unless & comes before it, so Windows has
    // both every time. On POSIX the path is quoted only when it holds a space.
    const std::string program = built_for_windows                      ? "& '" + suite + "'"
                                : suite.find(' ') != std::string::npos ? "'" + suite + "'"
                                                                       : suite;
    return "rerun just this test, keeping its temporary files: " + line + program + " --exact " + test +
           " --keep-tmp\n";
}

TEST_F(IntakeRun, AFailuresRerunCommandCarriesTheSettingsOfTheRun) {
    // The suite's own path holds a space, so the command quotes it.
    const fs::path folder = scratch.path() / "my suite";
    fs::create_directory(folder);
    const std::string suffix(support::executable_suffix());
    const fs::path suite = folder / ("new_alarm_intake" + suffix);
    fs::copy_file(NEW_ALARM_INTAKE_PATH, suite);
    const std::string fake = FAKE_VOR_PATH;
    // In the order the suite lists them, whatever the order they were set
    // in; an empty one is not in effect and stays out, as do the settings
    // of the runner and those the suite knows nothing of.
    const Env set = {{"VOR_HOME_LEFTOVERS", "warn"}, {"VOR_LEFTOVERS", "warn"}, {"VOR_OUTPUT_GRACE", "2"},
                     {"VOR_TIMEOUT", "30"},          {"VOR_TARGET_RUNNER", ""}, {"TESTKIT_THREADS", "1"},
                     {"FAKE_VOR_EXIT", "3"}};
    // The four settings carried over from `set` stand here in the opposite order, so a suite that
    // echoed them as they were given would fail. VOR_EXE is expected although `set` does not name
    // it, because it is in effect for the run.
    const Env carried = {{"VOR_EXE", fake},
                         {"VOR_TIMEOUT", "30"},
                         {"VOR_OUTPUT_GRACE", "2"},
                         {"VOR_LEFTOVERS", "warn"},
                         {"VOR_HOME_LEFTOVERS", "warn"}};
    const SuiteRun run = run_suite(set, {"--exact", stdin_test}, suite);
    EXPECT_EQ(run.output.status.code, 101u) << run.report;
    const std::string line = rerun_line(carried, support::path_to_utf8(suite), stdin_test);
    // Message and command are searched for as one text, so the command must stand directly below
    // the failure it belongs to.
    EXPECT_NE(run.report.find("\nexpected success; status=exit code: 3 stdout=(empty) stderr=(empty)\n" + line),
              std::string::npos)
        << run.report;

    // What follows needs /bin/sh; Windows has checked only the text of the command.
    if (built_for_windows) return;
    // Typed into sh, in a shell whose VOR_EXE names another CLI, the command
    // runs the same test against the same CLI, and keeps its home.
    const std::string command = line.substr(line.find(": ") + 2);
    // The command is what follows the first ": " of the line, so the label before it must hold no
    // other ": ". The newline left at the end does no harm to sh -c.
    support::Command shell("/bin/sh");
    shell.arg("-c").arg(command);
    // VOR_EXE names another CLI here, so the run reaches the fake only if the assignment inside
    // the command wins. FAKE_VOR_EXIT is not part of the command and must be given again for the
    // same failure, and TMPDIR puts the kept home where the test can clear it away.
    shell.env("VOR_EXE", VOR_PATH).env("FAKE_VOR_EXIT", "3").env("TMPDIR", support::path_to_utf8(temp));
    const support::Output again = shell.run();
    const std::string report = again.out.str();
    EXPECT_EQ(again.status.code, 101u) << report << std::string_view(again.err);
    EXPECT_NE(report.find("\nvor: " + fake + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("expected success; status=exit code: 3 "), std::string::npos) << report;
    EXPECT_NE(report.find("\nkept sandbox home: "), std::string::npos) << report;
    // --keep-tmp leaves the sandbox home behind on purpose, so the test has to empty the folder
    // itself.
    for (const auto& entry : fs::directory_iterator(temp)) fs::remove_all(entry.path());
}

// `err` is compared with the whole of standard error, while `summary` stops before the time taken,
// which differs from run to run.
struct VerdictCase {
    std::string label;
    std::vector<std::string> args;
    std::uint32_t status;
    std::string err;
    std::string summary;
};

TEST_F(IntakeRun, TheVerdictIsTheExitStatusAndAnEmptySelectionSaysWhy) {
    const std::string all = "message_file_body_accepted, positional_mangled_body_rejected, stdin_body_accepted";
    // Filters and --skip match parts of names: "body" is in all three, "stdin" only in
    // stdin_body_accepted. Each row therefore runs nothing and counts 3 filtered out. The warning
    // comes either way; only --no-tests fail turns the status from 0 into 101 and "ok" into
    // "FAILED".
    const std::vector<VerdictCase> cases = {
        {"a typo, warned",
         {"stdin_body_acepted"},
         0,
         "warning: no test matches \"stdin_body_acepted\"; the tests are: " + all + "\n",
         "test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out;"},
        {"a typo with --no-tests fail",
         {"stdin_body_acepted", "--no-tests", "fail"},
         101,
         "warning: no test matches \"stdin_body_acepted\"; the tests are: " + all + "\n",
         "test result: FAILED. 0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out;"},
        {"--skip leaving out all a filter selected",
         {"stdin", "--skip", "stdin", "--no-tests", "fail"},
         101,
         "warning: --skip \"stdin\" left out every test selected (stdin_body_accepted); no test is left to run\n",
         "test result: FAILED. 0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out;"},
        {"--skip leaving out every test",
         {"--skip", "body"},
         0,
         "warning: --skip \"body\" left out every test selected (" + all + "); no test is left to run\n",
         "test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out;"},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.label);
        const SuiteRun run = run_suite({}, c.args);
        EXPECT_EQ(run.output.status.code, c.status) << run.report;
        EXPECT_EQ(run.output.err, c.err);
        EXPECT_NE(run.report.find("\n" + c.summary + " finished in "), std::string::npos) << run.report;
    }
}

struct EarlyCase {
    std::string label;
    Env env;
    std::vector<std::string> args;
    std::string message;  // the one line on standard error
    // These last two fields have defaults, so most rows stop at `message`. A row that sets `suite`
    // must still give an empty `through` before it.
    std::vector<std::string> through{};
    fs::path suite = NEW_ALARM_INTAKE_PATH;
};

TEST_F(IntakeRun, WhatStopsARunBeforeAnyTestSaysHowToPutItRight) {
    // The fake is told to write its record here, so the file's absence after a run shows that it
    // was never started. The test must not create it.
    const fs::path record = scratch.path() / "record";
    const fs::path work = scratch.path() / "work";
    fs::create_directory(work);
    const std::string work_dir = support::path_to_utf8(fs::canonical(work));
    // A build folder moved away from the vor it built: nothing where the
    // build put it, and nothing beside the suite.
    const fs::path moved = scratch.path() / "moved";
    fs::create_directory(moved);
    const std::string suffix(support::executable_suffix());
    fs::copy_file(NEW_ALARM_INTAKE_MOVED_PATH, moved / ("new_alarm_intake" + suffix));
    const fs::path not_executable = scratch.path() / "vor.sh";
    support::write_file(not_executable, "echo NEW-ALARM-SCHEDULED >&2\n");
    // This replaces the whole mode, so nobody has execute permission, and even root may not run
    // the file.
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    // A double reaches about 1.8e308 and down to about 4.9e-324, so 1e400 overflows and 1e-400
    // becomes zero. The messages must still tell them apart: too large names the limit, while too
    // small or negative asks for a positive number. The limit of 1000000 seconds divided by 86400
    // gives the 11.6 days. The repeated option is spelled once with a space and once with "=", and
    // both count as the same option.
    std::vector<EarlyCase> cases = {
        {"the vor the build put there is gone",
         {{"VOR_EXE", ""}},
         {},
         "error: vor is no longer where the build put it (" NEW_ALARM_INTAKE_MOVED_VOR
         "): set VOR_EXE to its path, or put vor" +
             suffix + " beside this executable",
         {},
         moved / ("new_alarm_intake" + suffix)},
        {"VOR_TIMEOUT beyond the longest",
         {{"VOR_TIMEOUT", "2e6"}},
         {},
         "error: VOR_TIMEOUT may be at most 1000000 seconds (about 11.6 days), got \"2e6\"; leave it unset for no "
         "limit"},
        {"VOR_TIMEOUT beyond what a double holds",
         {{"VOR_TIMEOUT", "1e400"}},
         {},
         "error: VOR_TIMEOUT may be at most 1000000 seconds (about 11.6 days), got \"1e400\"; leave it unset for no "
         "limit"},
        {"VOR_TIMEOUT too small for a double",
         {{"VOR_TIMEOUT", "1e-400"}},
         {},
         "error: VOR_TIMEOUT must be a positive number of seconds, got \"1e-400\""},
        {"VOR_TIMEOUT negative beyond what a double holds",
         {{"VOR_TIMEOUT", "-1e400"}},
         {},
         "error: VOR_TIMEOUT must be a positive number of seconds, got \"-1e400\""},
        {"an option given twice",
         {},
         {"--test-threads", "2", "--test-threads=3"},
         "error: --test-threads given twice, \"2\" and then \"3\": give it once"},
        {"an option mistyped",
         {},
         {"--exat", stdin_test},
         "error: unknown option \"--exat\" (did you mean --exact?); --help lists every option"},
    };
    if (!built_for_windows) {
        // `work` stays empty in this test, unlike in the header test, so the bare name finds
        // nothing there.
        cases.push_back({"VOR_EXE a bare name that is not in the working directory",
                         {{"VOR_EXE", "vor"}},
                         {},
                         "error: VOR_EXE names \"vor\", which does not exist (taken relative to the working "
                         "directory " +
                             work_dir + ", never looked up on PATH)",
                         in_directory(work)});
        cases.push_back({"VOR_EXE a file this user may not run",
                         {{"VOR_EXE", support::path_to_utf8(not_executable)}},
                         {},
                         "error: VOR_EXE names \"" + support::path_to_utf8(not_executable) +
                             "\", which this user may not run: it has no execute permission (chmod +x)"});
    }
    for (const EarlyCase& c : cases) {
        SCOPED_TRACE(c.label);
        Env env = c.env;
        env.emplace_back("FAKE_VOR_RECORD", support::path_to_utf8(record));
        const SuiteRun run = run_suite_through(c.through, env, c.args, c.suite);
        EXPECT_EQ(run.output.status.code, 101u);
        // Equality rather than a search: the message must be the only thing on standard error, and
        // standard output must stay empty, without even the header.
        EXPECT_EQ(run.output.err, c.message + "\n");
        EXPECT_EQ(run.report, "");
        EXPECT_FALSE(fs::exists(record)) << "a CLI was started";
    }
}

TEST_F(IntakeRun, AFileOnlyTheTargetRunnerStartsNeedNotBeExecutable) {
    if (built_for_windows) GTEST_SKIP() << "execute permission is a POSIX matter";
    const fs::path script = scratch.path() / "vor.sh";
    support::write_file(script, "echo NEW-ALARM-SCHEDULED >&2\n");
    fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
    // The runner's words go before the path of the CLI, so sh is what gets executed and it only
    // has to read the script. The same kind of file is refused in the test above, where no runner
    // is set.
    const SuiteRun run = run_suite({{"VOR_EXE", support::path_to_utf8(script)}, {"VOR_TARGET_RUNNER", "/bin/sh"}},
                                   {"--exact", stdin_test});
    EXPECT_EQ(run.output.status.code, 0u) << run.report << std::string_view(run.output.err);
}

TEST_F(IntakeRun, TablesOfOtherFilesJoinTheThreeInNameOrder) {
    const SuiteRun list = run_suite({}, {"--list"}, NEW_ALARM_INTAKE_EXTENDED_PATH);
    EXPECT_EQ(list.output.status.code, 0u) << std::string_view(list.output.err);
    // The whole list is compared, so a test missing, doubled or out of order fails here.
    EXPECT_EQ(list.report,
              "a_before_the_three: test\n"
              "message_file_body_accepted: test\n"
              "new_alarm_between_two: test\n"
              "positional_mangled_body_rejected: test\n"
              "stdin_body_accepted: test\n"
              "zz_after_the_three: test\n");
    // Selected, ignored and counted as the three are.
    const SuiteRun run = run_suite({}, {"between_two", "a_before"}, NEW_ALARM_INTAKE_EXTENDED_PATH);
    EXPECT_EQ(run.output.status.code, 0u) << run.report;
    // The two filters pick new_alarm_between_two and a_before_the_three. One passes and one is
    // ignored, and the other four of the six are filtered out; an ignored test does not spoil the
    // status of 0.
    EXPECT_NE(run.report.find("test result: ok. 1 passed; 0 failed; 1 ignored; 0 measured; 4 filtered out"),
              std::string::npos)
        << run.report;
}

TEST_F(IntakeRun, TwoTestsOfOneNameStopTheSuiteBeforeAnyStarts) {
    // Listing is tried as well as running, because the clash must be found before either one
    // prints anything.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
        SCOPED_TRACE(args.empty() ? "a run" : args.front());
        const SuiteRun run = run_suite({}, args, NEW_ALARM_INTAKE_CLASHING_PATH);
        EXPECT_EQ(run.output.status.code, 101u);
        EXPECT_EQ(run.report, "");
        EXPECT_EQ(std::string_view(run.output.err), "error: two tests are named stdin_body_accepted\n");
    }
}

struct StreamCase {
    std::string test;
    // Must hold at least one setting, since the trace below reads the first and the last.
    Env fake;
    std::vector<std::string> notes;  // just before the failure message, in order
    std::string message;             // the failure message
};

TEST_F(IntakeRun, AMarkerOnStandardOutputIsNamedWhereItWasFound) {
    // A marker on the wrong stream earns a note but never a pass. The rejection rows have the fake
    // exit with 2, so that the missing diagnostic is what fails them. In the row with two markers
    // the notes follow the test's order, not that of the output, where NEW-ALARM-INVALID comes
    // first. "done" on standard error gives the "4 bytes".
    const std::vector<StreamCase> cases = {
        {stdin_test,
         {{"FAKE_VOR_STDOUT", "NEW-ALARM-SCHEDULED"}},
         {"NEW-ALARM-SCHEDULED"},
         "expected scheduled status; stderr=(empty)\n"},
        {"message_file_body_accepted",
         {{"FAKE_VOR_STDOUT", "ok NEW-ALARM-SCHEDULED"}, {"FAKE_VOR_STDERR", "done"}},
         {"NEW-ALARM-SCHEDULED"},
         "expected scheduled status; stderr=(4 bytes, shown above)\n"},
        {"positional_mangled_body_rejected",
         {{"FAKE_VOR_EXIT", "2"}, {"FAKE_VOR_STDOUT", "MSYS-mangled"}},
         {"MSYS-mangled"},
         "expected rejection diagnostic; stderr=(empty)\n"},
        {"positional_mangled_body_rejected",
         {{"FAKE_VOR_EXIT", "2"}, {"FAKE_VOR_STDOUT", "NEW-ALARM-INVALID: MSYS-mangled body"}},
         {"MSYS-mangled", "NEW-ALARM-INVALID"},
         "expected rejection diagnostic; stderr=(empty)\n"},
        {stdin_test, {{"FAKE_VOR_STDOUT", "nothing"}}, {}, "expected scheduled status; stderr=(empty)\n"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.test + " with stdout " + c.fake.front().second + c.fake.back().second);
        const SuiteRun run = run_suite(c.fake, {"--exact", c.test});
        EXPECT_EQ(run.output.status.code, 101u) << run.report;
        std::string notes;
        for (const std::string& marker : c.notes) {
            notes += "note: " + marker + " was found on stdout; the test looks for it on stderr\n";
        }
        // Notes and message are matched as one block, so nothing may stand between them.
        EXPECT_NE(run.report.find("\n" + notes + c.message), std::string::npos) << run.report;
        // With no notes expected, the search above would also succeed with a stray note just
        // before the message, so their absence is checked separately.
        if (c.notes.empty()) {
            EXPECT_EQ(run.report.find("was found on stdout"), std::string::npos) << run.report;
        }
    }
}

}  // namespace

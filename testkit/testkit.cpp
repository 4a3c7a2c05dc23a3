// testkit.hpp: test_main, which reads the options, runs the selected tests,
// reports them and writes the JUnit file, and what a running test may call
// (fail, note_kept, warn, setting).

#include "testkit/testkit.hpp"

#include "testkit/broken_pipe.hpp"
#include "testkit/capture.hpp"
#include "testkit/interrupt.hpp"
#include "testkit/interrupt_state.hpp"
#include "testkit/junit.hpp"
#include "testkit/options.hpp"
#include "testkit/processors.hpp"
#include "testkit/report.hpp"
#include "testkit/runner.hpp"
#include "testkit/terminal.hpp"

#include "support/errors.hpp"
#include "support/files.hpp"
#include "support/keeper.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

namespace testkit {
namespace {

// One status for every way a run goes wrong here: bad options, a failed test, a report that could
// not be written, an escaped exception. A passing run gives 0.
constexpr int failed_status = 101;

std::atomic<bool> keep_requested{false};
std::atomic<bool> whole_output{false};

// A value as the warnings show it, in double quotes.
std::string in_quotes(std::string_view text) {
    std::string quoted = "\"";
    quoted.append(text).append("\"");
    return quoted;
}

// "warning: no test matches ..." naming what selected and what exists; when
// the filters selected tests and --skip left out all of them, that instead.
std::string no_tests_warning(const Options& options, std::span<const Test> tests) {
    // Selects again without the skips to find which of the two emptied the selection. If the
    // filters alone match nothing, the skips are not to blame and the general message below is
    // used.
    if (!options.skips.empty()) {
        const Selection unskipped = select_tests(tests, options.filters, {}, options.exact, options.ignored);
        if (!unskipped.tests.empty()) {
            std::string skips;
            for (const std::string& skip : options.skips) skips += (skips.empty() ? "" : ", ") + in_quotes(skip);
            std::string names;
            for (const Test* test : unskipped.tests) names += (names.empty() ? "" : ", ") + std::string(test->name);
            return "warning: --skip " + skips + " left out every test selected (" + names +
                   "); no test is left to run\n";
        }
    }
    std::string selectors;
    // Rebuilds the selection in command line form: the filter net with --exact gives "net",
    // --exact.
    const auto add = [&](const std::string& word) { selectors += (selectors.empty() ? "" : ", ") + word; };
    for (const std::string& filter : options.filters) add(in_quotes(filter));
    for (const std::string& skip : options.skips) add("--skip " + in_quotes(skip));
    if (options.exact) add("--exact");
    if (options.ignored == IgnoredTests::only) add("--ignored");
    std::string names;
    for (const Test& test : tests) names += (names.empty() ? "" : ", ") + std::string(test.name);
    // Without filters, skips, --exact or --ignored every test is selected, so "the empty
    // selection" only comes up for an empty table, and the list then reads "none".
    return "warning: no test matches " + (selectors.empty() ? std::string("the empty selection") : selectors) +
           "; the tests are: " + (names.empty() ? std::string("none") : names) + "\n";
}

// The one line an interrupted run ends with, and what its unfinished tests kept.
std::string interrupted_report(int kind, std::span<const Result> results) {
    std::string names;
    std::string kept;
    for (const Result& result : results) {
        // Covers both the tests that were running at the stop and those never started; only the
        // former can have anything in `kept`.
        if (!result.interrupted) continue;
        names += (names.empty() ? "" : ", ") + std::string(result.test->name);
        for (const std::string& line : result.kept) kept += line + "\n";
    }
    return "interrupted by " + interrupt::name(kind) + "; not finished: " + (names.empty() ? "none" : names) + "\n" +
           kept;
}

std::optional<std::string> read_environment(std::string_view name) {
    return support::get_env(std::string(name));
}

// The settings the program's flags given on this run's command line set,
// before any test starts; read by setting().
std::vector<Setting> flagged_settings;

// The program's settings as they are for this run: those set and not empty.
std::vector<Setting> settings_in_effect(std::span<const std::string_view> names) {
    std::vector<Setting> settings;
    for (const std::string_view name : names) {
        // Asked through setting(), so a value that a flag gave on this run wins over the
        // environment, and the rerun command carries it as a variable without needing the flag.
        if (auto value = setting(name); value && !value->empty()) {
            settings.push_back({std::string(name), std::move(*value)});
        }
    }
    return settings;
}

// "error: cannot write the JUnit report to "PATH": REASON".
void report_junit_error(const std::string& path, const std::system_error& error) {
    std::cerr << "error: cannot write the JUnit report to \"" << path << "\": " << support::error_text(error.code())
              << '\n';
}

// The program's file name without its extension.
std::string program_name(const std::vector<std::string>& words) {
    // The stem names the JUnit suite: build/net_test.exe gives net_test.
    if (words.empty() || words.front().empty()) {
        return "test";
    }
    return support::path_to_utf8(support::path_from_utf8(words.front()).stem());
}

bool colored(ColorChoice choice) {
    // The terminal is asked only for the automatic choice. On Windows asking can change the
    // console's mode, which an explicit choice thus leaves alone.
    return choice == ColorChoice::always || (choice == ColorChoice::automatic && stdout_shows_color());
}

// How a run ended, for run_main to act on.
struct RunEnd {
    // Looked at only when `interrupted` holds no value; an interrupt takes precedence in run_main.
    bool passed = true;
    std::optional<int> interrupted;  // the interrupt that stopped it
};

RunEnd run(std::ostream& out, std::span<const Test> tests, const Options& options, std::string_view suite,
           std::string_view program, const SuiteHooks& hooks) {
    const Selection selection = select_tests(tests, options.filters, options.skips, options.exact, options.ignored);
    if (options.list) {
        report_list(out, selection.tests);
        return {};
    }
    // Shepherds for the children the tests will run are made meanwhile.
    support::keeper::expect_runs_at_once(std::min(options.test_threads, selection.tests.size()));
    // Before the report's new file is tried, so that an interrupt removes it.
    if (const auto& failure = watch_interrupts()) {
        std::cerr << "error: cannot watch for interrupts: " << failure->step << ": "
                  << support::error_text(failure->error) << '\n';
        return {false, std::nullopt};
    }
    if (options.junit) {
        try {
            support::check_replaceable(support::path_from_utf8(*options.junit));
        } catch (const std::system_error& error) {
            report_junit_error(*options.junit, error);
            return {false, std::nullopt};
        }
    }
    if (hooks.preflight != nullptr) {
        if (const auto problem = hooks.preflight()) {
            std::cerr << "error: " << *problem << '\n';
            return {false, std::nullopt};
        }
    }
    bool passed = true;
    if (selection.tests.empty() && options.no_tests != NoTests::pass) {
        std::cerr << no_tests_warning(options, tests);
        passed = options.no_tests != NoTests::fail;
    }
    const auto start = std::chrono::steady_clock::now();
    const ReportStyle style{colored(options.color), options.format, options.report_time};
    if (hooks.header != nullptr) {
        if (const std::string lines = hooks.header(); !lines.empty()) report_header(out, lines);
    }
    report_running(out, selection.tests.size());
    ProgressReport progress(out, style);
    InterruptState& interruption = interrupt_state();
    const RunSettings settings{options.test_threads, options.capture, hooks.warn_after,
                               options.ignored != IgnoredTests::skip, interruption.stop.get_token()};
    const RunEvents events{
        [&](const Result& result) { progress.result(result); },
        [&](const Test& test) { progress.slow(test, hooks.warn_after); },
    };
    keep_requested = options.keep_tmp;
    whole_output = !options.capture || options.show_output;
    support::expect_threads_at_once(options.test_threads);
    std::vector<Result> results;
    {
        const RunningSpan running(hooks.on_interrupt);
        results = run_tests(selection.tests, settings, events);
    }
    // No test runs a child any more: the keeper ends while the report is written.
    support::keeper::let_go();
    progress.finish();
    if (interruption.interrupted) {
        out.flush();
        std::cerr << interrupted_report(interruption.kind, results) << std::flush;
        return {false, interruption.kind.load()};
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    passed = passed && std::none_of(results.begin(), results.end(),
                                    [](const Result& result) { return result.outcome == Outcome::failed; });
    // Written before the summary, so that the verdict counts it.
    if (options.junit) {
        // The report may go to the same place: /dev/stdout, or a console.
        out.flush();
        try {
            support::write_file_replacing(support::path_from_utf8(*options.junit),
                                          [&](std::ostream& file) { write_junit(file, suite, results, elapsed); });
        } catch (const std::system_error& error) {
            report_junit_error(*options.junit, error);
            passed = false;
        }
    }
    Closing closing{.filtered_out = selection.filtered_out,
                    .elapsed = elapsed,
                    .passed = passed,
                    .show_output = options.show_output,
                    .color = style.color,
                    .program = program,
                    .settings = settings_in_effect(hooks.rerun_settings),
                    .shell = usual_shell()};
    report_summary(out, results, closing);
    return {passed, std::nullopt};
}

int run_main(std::span<const Test> tests, int argc, char** argv, const SuiteHooks& hooks) {
    // UTF-8 whatever the platform, so that a report path or filter outside
    // the ANSI code page stays what it was on Windows.
    const std::vector<std::string> words = support::command_line_arguments(argc, argv);
    const std::vector<std::string> args(words.empty() ? words.end() : words.begin() + 1, words.end());
    std::vector<std::string_view> flags;
    for (const FlagSetting& flag : hooks.flag_settings) flags.push_back(flag.flag);
    const auto parsed = parse_options(args, read_environment, available_processors(), flags);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << "error: " << error->message << '\n';
        return failed_status;
    }
    const Options& options = std::get<Options>(parsed);
    for (const FlagSetting& flag : hooks.flag_settings) {
        if (std::find(options.program_flags.begin(), options.program_flags.end(), flag.flag) !=
            options.program_flags.end()) {
            flagged_settings.push_back({std::string(flag.name), std::string(flag.value)});
        }
    }

    const std::string program = words.empty() ? std::string("test") : words.front();
    RunEnd end;
    bool written = false;
    {
        const BrokenPipeAsError broken_pipe;
        StreamCapture streams;
        std::ostream out(&streams.original_stdout());
        if (options.help) {
            out << usage(program, hooks.help_settings);
        } else {
            end = run(out, tests, options, program_name(words), program, hooks);
        }
        out.flush();
        written = out.good();
    }
    if (end.interrupted) {
        std::cout.flush();
        std::cerr.flush();
        // Every run is over and every home removed or named: the keeper has
        // nothing left to do, and the program leaves nothing behind.
        support::keeper::finish();
        interrupt::end_process(*end.interrupted);
    }
    // Only this thread is left; none is to outlive main.
    stop_watching_interrupts();
    if (!written) {
        std::cerr << "error: could not write the report to standard output\n";
        return failed_status;
    }
    return end.passed ? 0 : failed_status;
}

}  // namespace

bool keep_temporary_files() noexcept {
    return keep_requested;
}

bool whole_output_requested() noexcept {
    return whole_output;
}

void note_kept(const std::string& line) {
    // Joined first and written in one insertion, so that other threads' text is less likely to
    // land inside the line.
    std::cerr << (line + "\n");
    record_kept(line);
}

std::optional<std::string> setting(std::string_view name) {
    // The first match wins and the environment is not consulted, even when the flag's value is
    // empty.
    for (const Setting& flagged : flagged_settings) {
        if (flagged.name == name) return flagged.value;
    }
    return read_environment(name);
}

void warn(const std::string& line) {
    std::cerr << ("warning: " + line + "\n");
    // Recorded without the "warning: " prefix, which only the printed line has. On a thread
    // run_tests did not start, the line is printed but not recorded.
    record_warning(line);
}

void fail(std::string message) {
    throw Failure{std::move(message)};
}

int test_main(std::span<const Test> tests, int argc, char** argv, const SuiteHooks& hooks) {
    // Comes first, as nothing may be written before the mode is set. `console` is declared outside
    // the try block so that the messages in the handlers still go through it.
    use_binary_standard_output();
    const ConsoleText console;
    try {
        return run_main(tests, argc, argv, hooks);
    } catch (const std::exception& error) {
        // Reached for instance when a test thread cannot start; run_main's streams and capture are
        // already unwound by then.
        std::cerr << "error: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "error: an exception of unknown type escaped the test runner\n";
    }
    return failed_status;
}

}  // namespace testkit

#include "testkit/testkit.hpp"

#include "testkit/broken_pipe.hpp"
#include "testkit/capture.hpp"
#include "testkit/junit.hpp"
#include "testkit/options.hpp"
#include "testkit/report.hpp"
#include "testkit/runner.hpp"
#include "testkit/terminal.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace testkit {
namespace {

constexpr int failed_status = 101;

std::atomic<bool> keep_requested{false};

std::optional<std::string> read_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The program's file name without its extension, as UTF-8.
std::string program_name(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr || *argv[0] == '\0') {
        return "test";
    }
    const std::u8string name = std::filesystem::path(argv[0]).stem().u8string();
    return std::string(name.begin(), name.end());
}

bool colored(ColorChoice choice) {
    return choice == ColorChoice::always || (choice == ColorChoice::automatic && stdout_shows_color());
}

bool run(std::ostream& out, std::span<const Test> tests, const Options& options, std::string_view suite,
         std::chrono::milliseconds warn_after) {
    const Selection selection = select_tests(tests, options.filters, options.skips, options.exact);
    if (options.list) {
        report_list(out, selection.tests);
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    const ReportStyle style{colored(options.color), options.format};
    report_running(out, selection.tests.size());
    ProgressReport progress(out, style);
    const RunSettings settings{options.test_threads, options.capture, warn_after};
    const RunEvents events{
        [&](const Result& result) { progress.result(result); },
        [&](const Test& test) { progress.slow(test, warn_after); },
    };
    keep_requested = options.keep_tmp;
    const std::vector<Result> results = run_tests(selection.tests, settings, events);
    progress.finish();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    report_summary(out, results, selection.filtered_out, options.show_output, style.color, elapsed);
    bool passed = std::none_of(results.begin(), results.end(),
                               [](const Result& result) { return result.outcome == Outcome::failed; });
    if (options.junit) {
        // The path as the command line gave it, in the same narrow encoding
        // that std::filesystem::path reads from a std::string.
        const std::error_code error =
            write_file_replacing(std::filesystem::path(*options.junit), junit_report(suite, results, elapsed));
        if (error) {
            std::cerr << "error: cannot write the JUnit report to \"" << *options.junit << "\": " << error.message()
                      << '\n';
            passed = false;
        }
    }
    return passed;
}

int run_main(std::span<const Test> tests, int argc, char** argv, std::chrono::milliseconds warn_after) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    const auto parsed = parse_options(args, read_environment, std::thread::hardware_concurrency());
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << "error: " << error->message << '\n';
        return failed_status;
    }
    const Options& options = std::get<Options>(parsed);

    bool passed = true;
    bool written = false;
    {
        const BrokenPipeAsError broken_pipe;
        StreamCapture streams;
        std::ostream out(&streams.original_stdout());
        if (options.help) {
            out << usage(argc > 0 && argv[0] != nullptr ? argv[0] : "test");
        } else {
            passed = run(out, tests, options, program_name(argc, argv), warn_after);
        }
        out.flush();
        written = out.good();
    }
    if (!written) {
        std::cerr << "error: could not write the report to standard output\n";
        return failed_status;
    }
    return passed ? 0 : failed_status;
}

}  // namespace

bool keep_temporary_files() noexcept {
    return keep_requested;
}

void fail(std::string message) {
    throw Failure{std::move(message)};
}

int test_main(std::span<const Test> tests, int argc, char** argv) {
    return test_main(tests, argc, argv, default_warn_after);
}

int test_main(std::span<const Test> tests, int argc, char** argv, std::chrono::milliseconds warn_after) {
    use_binary_standard_output();
    try {
        return run_main(tests, argc, argv, warn_after);
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "error: an exception of unknown type escaped the test runner\n";
    }
    return failed_status;
}

}  // namespace testkit

#include "testkit/testkit.hpp"

#include "testkit/broken_pipe.hpp"
#include "testkit/capture.hpp"
#include "testkit/options.hpp"
#include "testkit/report.hpp"
#include "testkit/runner.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace testkit {
namespace {

constexpr int failed_status = 101;

std::optional<std::string> read_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

bool run(std::ostream& out, std::span<const Test> tests, const Options& options,
         std::chrono::milliseconds warn_after) {
    const Selection selection = select_tests(tests, options.filters, options.skips, options.exact);
    if (options.list) {
        report_list(out, selection.tests);
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    report_running(out, selection.tests.size());
    const RunSettings settings{options.test_threads, options.capture, warn_after};
    const RunEvents events{
        [&](const Result& result) { report_result(out, result); },
        [&](const Test& test) { report_slow(out, test, warn_after); },
    };
    const std::vector<Result> results = run_tests(selection.tests, settings, events);
    report_summary(out, results, selection.filtered_out, options.show_output,
                   std::chrono::steady_clock::now() - start);
    return std::none_of(results.begin(), results.end(),
                        [](const Result& result) { return result.outcome == Outcome::failed; });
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
            passed = run(out, tests, options, warn_after);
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

void fail(std::string message) {
    throw Failure{std::move(message)};
}

int test_main(std::span<const Test> tests, int argc, char** argv) {
    return test_main(tests, argc, argv, default_warn_after);
}

int test_main(std::span<const Test> tests, int argc, char** argv, std::chrono::milliseconds warn_after) {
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

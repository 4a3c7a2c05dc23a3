// A test table that the runner's self-tests run as a child (through
// testkit_demo_runs.hpp) to see what test_main does. Steered by:
//   TESTKIT_DEMO_SLOW_MS        how long zeta_slow sleeps (default 10)
//   TESTKIT_DEMO_WARN_AFTER_MS  when a running test is reported slow (default 60 s)
//   TESTKIT_DEMO_TABLE=streams  run the table of tests that upset the standard
//                               streams instead
//   TESTKIT_DEMO_TABLE=large    run one test, prints_a_lot, that prints
//                               TESTKIT_DEMO_OUTPUT_MIB mebibytes (default 1)
//                               of "0123456789abcdef" and passes
//   TESTKIT_DEMO_HOLD_AT_FILE_LIMIT  when set, the write that meets the file
//                               size limit stops the demo and then holds it
//                               there (see child::hold_at_file_size_limit): run
//                               under `with_limits fsize=BYTES`, a test catches
//                               it while it writes a file, such as its report
// Every test of the main table that runs writes "start NAME" and "end NAME"
// (also when it fails) to std::cout, so with capture off the output shows
// the run order.
#include "child_platform.hpp"

#include "testkit/testkit.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace {

// One write per line, so lines of tests running at once never mix.
class Trace {
public:
    explicit Trace(std::string_view name) : name_(name) { std::cout << ("start " + name_ + "\n"); }
    ~Trace() { std::cout << ("end " + name_ + "\n"); }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

private:
    std::string name_;
};

// The whole non-negative number in environment variable `variable`, or
// `fallback` when it is unset or anything else.
long long count_from(const char* variable, long long fallback) {
    const char* text = std::getenv(variable);
    if (text == nullptr) {
        return fallback;
    }
    const std::string_view value(text);
    long long count = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc{} || end != value.data() + value.size() || count < 0) {
        return fallback;
    }
    return count;
}

std::chrono::milliseconds milliseconds_from(const char* variable, std::chrono::milliseconds fallback) {
    return std::chrono::milliseconds(count_from(variable, fallback.count()));
}

void alpha_passes() {
    Trace trace("alpha_passes");
}

void beta_fails() {
    Trace trace("beta_fails");
    std::cout << "beta to cout\n";
    std::cerr << "beta to cerr\n";
    testkit::fail("beta failed on purpose");
}

void gamma_passes_loudly() {
    Trace trace("gamma_passes_loudly");
    std::cout << "gamma to cout\n";
    std::cerr << "gamma to cerr\n";
    std::clog << "gamma to clog\n";
}

void delta_throws_std() {
    Trace trace("delta_throws_std");
    throw std::runtime_error("delta broke");
}

void epsilon_throws_int() {
    Trace trace("epsilon_throws_int");
    throw 42;
}

void zeta_slow() {
    Trace trace("zeta_slow");
    std::this_thread::sleep_for(milliseconds_from("TESTKIT_DEMO_SLOW_MS", std::chrono::milliseconds(10)));
}

void must_not_run() {
    testkit::fail("an ignored test ran");
}

void iota_expected_to_fail() {
    Trace trace("iota_expected_to_fail");
    testkit::fail("iota failed as expected");
}

void kappa_expected_to_fail_but_passes() {
    Trace trace("kappa_expected_to_fail_but_passes");
}

// Output and a failure message that XML cannot hold as they are: markup, the
// end of a CDATA section, control characters, CR, invalid UTF-8 and U+FFFF.
void lambda_prints_markup() {
    Trace trace("lambda_prints_markup");
    std::cout << "<b>&amp;</b> ]]> \"quoted\"\ttab\r\n\x1b[31mred\x1b[0m \x01 bad \xff\xfe utf8 \xc3( "
                 "\xed\xa0\x80 \xef\xbf\xbf\n";
    testkit::fail("lambda <failed> & \"said\" ]]>\x1b\x01 \xff end\nsecond line\r\n");
}

// Allocations fail on a thread while this is set, as when memory runs out.
thread_local bool out_of_memory = false;

void capture_runs_out_of_memory() {
    out_of_memory = true;
    std::cout << "a line longer than any string keeps without allocating\n";
    out_of_memory = false;
}

void leaves_formatting_changed() {
    std::cout << std::hex << std::showbase << std::setfill('*') << std::setw(12);
    std::cerr << std::uppercase << std::setprecision(2);
}

void prints_numbers() {
    std::cout << 255 << ' ' << std::setw(0) << 3.14159 << '\n';
    std::cerr << 1e-9 << '\n';
}

// Output that takes the JUnit report a while to write.
void prints_a_lot() {
    const long long mebibytes = count_from("TESTKIT_DEMO_OUTPUT_MIB", 1);
    std::string line;
    for (int i = 0; i < 4096; ++i) line += "0123456789abcdef";
    for (long long i = 0; i < mebibytes * 16; ++i) std::cout << line;
}

constexpr testkit::Test large_tests[] = {
    {.name = "prints_a_lot", .fn = prints_a_lot},
};

constexpr testkit::Test stream_tests[] = {
    {.name = "a_capture_runs_out_of_memory", .fn = capture_runs_out_of_memory},
    {.name = "b_leaves_formatting_changed", .fn = leaves_formatting_changed},
    {.name = "c_prints_numbers", .fn = prints_numbers},
};

constexpr testkit::Test tests[] = {
    {.name = "alpha_passes", .fn = alpha_passes},
    {.name = "beta_fails", .fn = beta_fails},
    {.name = "gamma_passes_loudly", .fn = gamma_passes_loudly},
    {.name = "delta_throws_std", .fn = delta_throws_std},
    {.name = "epsilon_throws_int", .fn = epsilon_throws_int},
    {.name = "zeta_slow", .fn = zeta_slow},
    {.name = "eta_ignored", .fn = must_not_run, .ignored = true, .ignore_reason = "needs a network"},
    {.name = "theta_ignored", .fn = must_not_run, .ignored = true},
    {.name = "iota_expected_to_fail", .fn = iota_expected_to_fail, .should_fail = true},
    {.name = "kappa_expected_to_fail_but_passes", .fn = kappa_expected_to_fail_but_passes, .should_fail = true},
    {.name = "lambda_prints_markup", .fn = lambda_prints_markup},
};

}  // namespace

void* operator new(std::size_t size) {
    if (out_of_memory) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

int main(int argc, char** argv) {
    if (std::getenv("TESTKIT_DEMO_HOLD_AT_FILE_LIMIT") != nullptr) {
        try {
            child::hold_at_file_size_limit();
        } catch (const std::exception& error) {
            std::cerr << "testkit_demo: " << error.what() << '\n';
            return 125;
        }
    }
    const char* table_name = std::getenv("TESTKIT_DEMO_TABLE");
    const std::string_view table = table_name != nullptr ? table_name : "";
    std::span<const testkit::Test> table_run = tests;
    if (table == "streams") table_run = stream_tests;
    if (table == "large") table_run = large_tests;
    testkit::SuiteHooks hooks;
    hooks.warn_after = milliseconds_from("TESTKIT_DEMO_WARN_AFTER_MS", testkit::default_warn_after);
    return testkit::test_main(table_run, argc, argv, hooks);
}

#pragma once

// What a test table holds and how a test stops: the types at the bottom of
// testkit, which the runner, the report and test_main all stand on. Includes
// no other testkit header.

#include <chrono>
#include <string>
#include <string_view>

namespace testkit {

// One record of a test table. Every field is a constant fixed at build time.
struct Test {
    std::string_view name;
    void (*fn)();
    bool ignored = false;
    std::string_view ignore_reason{};
    bool should_fail = false;
};

// A test's failure. Deliberately not derived from std::exception, so that a
// test's own `catch (const std::exception&)` cannot swallow it.
struct Failure {
    std::string message;
};

// Stops the calling test with `message` by throwing Failure; the throw unwinds
// the test's thread, so its scopes clean up. Thread-safe.
[[noreturn]] void fail(std::string message);

// How long a test may run before it is reported as slow; it is never
// stopped.
inline constexpr std::chrono::milliseconds default_warn_after = std::chrono::seconds(60);

}  // namespace testkit

#pragma once

// Runs of the testkit_demo child for the runner's test files: the demo at
// TESTKIT_DEMO_PATH, steered only by what a test hands it.

#include "support/command.hpp"

#include <string>
#include <utility>
#include <vector>

namespace demo_runs {

using Env = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// `command` with the variables that steer the demo set to fixed values, then
// `env` over them, so that the caller's own environment cannot steer the demo.
inline support::Command steered(support::Command command, const Env& env) {
    command.env("TESTKIT_THREADS", "4")
        .env("TESTKIT_NOCAPTURE", "0")
        .env("TESTKIT_KEEP_TMP", "0")
        .env("TESTKIT_DEMO_SLOW_MS", "10")
        .env("TESTKIT_DEMO_WARN_AFTER_MS", "60000");
    for (const auto& [name, value] : env) {
        command.env(name, value);
    }
    return command;
}

// Runs the demo with `args` and `env` as steered() sets it up; throws what
// support::Command::run throws.
inline support::Output run_demo(const Lines& args, const Env& env = {}) {
    support::Command command(TESTKIT_DEMO_PATH);
    for (const std::string& arg : args) {
        command.arg(arg);
    }
    return steered(std::move(command), env).run();
}

// `text` between the ANSI sequences the report colours a word with.
inline std::string green(const std::string& text) {
    return "\x1b[32m" + text + "\x1b[0m";
}
inline std::string red(const std::string& text) {
    return "\x1b[31m" + text + "\x1b[0m";
}
inline std::string yellow(const std::string& text) {
    return "\x1b[33m" + text + "\x1b[0m";
}

}  // namespace demo_runs

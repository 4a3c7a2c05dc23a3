// Fuzzes support::windows_command_line: a Windows program reading the line
// back by the C runtime's argv rules must get the very program and arguments
// that went in. The input is split at NUL bytes: program first, then arguments.

#include "support/windows_args.hpp"

#include "selftest/common/test_files.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "windows_args: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A NUL more at the end, so that n NULs in the input make n + 1 words.
    const std::vector<std::string> words =
        split_at_nul(std::string(reinterpret_cast<const char*>(data), size).append(1, '\0'));
    const std::string& program = words.front();
    const std::vector<std::string> args(words.begin() + 1, words.end());

    for (const std::string& arg : args) {
        const bool plain = !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos;
        check(!plain || support::quote_windows_arg(arg) == arg, "a plain argument was quoted");
    }

    std::string line;
    try {
        line = support::windows_command_line(program, args);
    } catch (const std::system_error&) {
        check(program.find('"') != std::string::npos, "a program path without a quote was refused");
        return 0;
    }
    check(program.find('"') == std::string::npos, "a program path with a quote was accepted");
    using support::DoubledQuote;
    for (const DoubledQuote doubled : {DoubledQuote::stays_open, DoubledQuote::closes}) {
        check(support::read_windows_command_line(line, doubled) == words, "the command line reads back differently");
    }
    return 0;
}

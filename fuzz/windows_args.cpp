// Fuzzes support::windows_command_line: a Windows program reading the line
// back by the C runtime's argv rules must get the very program and arguments
// that went in. The input is split at NUL bytes: program first, then arguments.

#include "support/windows_args.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// How a doubled quote inside a quoted part reads: the C runtime since Visual
// C++ 2008 keeps the quoted part open, CommandLineToArgvW and older runtimes
// close it. A correct quoting never writes one, so both must agree.
enum class DoubledQuote { stays_open, closes };

// argv as a Windows program's startup code builds it from `line`. argv[0]
// follows simpler rules: a quote opens or closes, a backslash is itself.
std::vector<std::string> parse_command_line(std::string_view line, DoubledQuote doubled) {
    std::vector<std::string> argv;
    std::size_t i = 0;
    std::string program;
    bool quoted = false;
    for (; i < line.size() && (quoted || !is_blank(line[i])); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else {
            program += line[i];
        }
    }
    argv.push_back(program);
    while (true) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size()) break;
        std::string arg;
        quoted = false;
        while (i < line.size() && (quoted || !is_blank(line[i]))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                // 2n backslashes and a quote are n backslashes and a delimiter;
                // 2n+1 and a quote are n backslashes and a literal quote.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                    if (doubled == DoubledQuote::closes) quoted = false;
                } else {
                    quoted = !quoted;
                }
                ++i;
                continue;
            }
            arg.append(backslashes, '\\');
            if (i < line.size() && (quoted || !is_blank(line[i]))) arg += line[i++];
        }
        argv.push_back(arg);
    }
    return argv;
}

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "windows_args: %s\n", what);
    std::abort();
}

std::vector<std::string> split_at_nul(std::string_view input) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t nul = input.find('\0');
        parts.emplace_back(input.substr(0, nul));
        if (nul == std::string_view::npos) return parts;
        input.remove_prefix(nul + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> words = split_at_nul(std::string_view(reinterpret_cast<const char*>(data), size));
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
    for (const DoubledQuote doubled : {DoubledQuote::stays_open, DoubledQuote::closes}) {
        check(parse_command_line(line, doubled) == words, "the command line reads back differently");
    }
    return 0;
}

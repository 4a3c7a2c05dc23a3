#pragma once

// A Windows command line read back as a Windows program's C runtime builds
// argv from it, for judging the quoting: the round-trip tests and the fuzz
// target share it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace windows_runtime {

inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// How a doubled quote inside a quoted part reads: the C runtime since Visual
// C++ 2008 keeps the quoted part open, CommandLineToArgvW and older runtimes
// close it. A correct quoting never writes one, so both must agree.
enum class DoubledQuote { stays_open, closes };

// argv as a Windows program's startup code builds it from `line`. argv[0]
// follows simpler rules: a quote opens or closes, a backslash is itself.
inline std::vector<std::string> read_command_line(std::string_view line, DoubledQuote doubled) {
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

}  // namespace windows_runtime

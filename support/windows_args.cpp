// windows_args.hpp: quoting and reading Windows command lines, their length
// limit, and batch file names. Pure, so every system builds and tests it.

#include "support/windows_args.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace support {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool ends_with_lower(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char s, char t) { return s == lower(t); });
}

}  // namespace

std::string quote_windows_arg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only in front of a quote: there each stands for
        // half of a pair, and one more keeps the quote itself literal.
        if (c == '"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    // The closing quote follows, so trailing backslashes are doubled too.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    // argv[0] is read by simpler rules: a quote opens or closes, a backslash
    // is only a backslash. A quote inside the path therefore has no spelling.
    if (program.find('"') != std::string_view::npos) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "start " + std::string(program) + ": a program path cannot hold a double quote");
    }
    std::string line = "\"";
    line += program;
    line += '"';
    for (const std::string& arg : args) {
        line += ' ';
        line += quote_windows_arg(arg);
    }
    return line;
}

std::vector<std::string> read_windows_command_line(std::string_view line, DoubledQuote doubled) {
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

void check_windows_command_line_length(std::string_view program, std::size_t units) {
    if (units < max_windows_command_line) return;
    throw std::system_error(std::make_error_code(std::errc::argument_list_too_long),
                            "start " + std::string(program) + ": the command line is " + std::to_string(units + 1) +
                                " UTF-16 units long with its closing NUL; Windows takes at most " +
                                std::to_string(max_windows_command_line));
}

bool is_batch_file(std::string_view path) {
    const auto separator = path.find_last_of("\\/:");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    // Windows drops trailing dots and spaces from the last component, so
    // "x.bat. ." opens x.bat.
    const auto kept = name.find_last_not_of(". ");
    name = kept == std::string_view::npos ? std::string_view() : name.substr(0, kept + 1);
    return ends_with_lower(name, ".bat") || ends_with_lower(name, ".cmd");
}

}  // namespace support

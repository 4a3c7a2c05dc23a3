// windows_args.hpp: quoting and reading Windows command lines, their length
// limit, batch files' command lines and names. Pure, so every system builds
// and tests it.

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

// The last component of `path`, without the trailing dots and spaces that
// Windows strips from it.
std::string_view last_component(std::string_view path) {
    const auto separator = path.find_last_of("\\/:");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    const auto kept = name.find_last_not_of(". ");
    return kept == std::string_view::npos ? std::string_view() : name.substr(0, kept + 1);
}

// `text` for the command interpreter's expansion: each % followed by an
// expansion of nothing, which keeps it from pairing with the next one.
void append_unexpanded(std::string& line, std::string_view text) {
    for (const char c : text) {
        line += c;
        if (c == '%') line += "%cd:~,%";
    }
}

// `text` shown in a message, a line break as \r or \n.
std::string shown_line_breaks(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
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

std::string windows_batch_command_line(std::string_view interpreter, std::string_view script,
                                       const std::vector<std::string>& args) {
    const auto refuse = [&](const std::string& why) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "start batch file " + std::string(script) + ": " + why);
    };
    // A file name never holds a quote, and a trailing backslash would
    // escape the closing one.
    if (script.find('"') != std::string_view::npos) refuse("its path holds a double quote");
    if (script.ends_with('\\')) refuse("its path ends in a backslash");
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].find_first_of("\r\n") != std::string::npos) {
            refuse("argument " + std::to_string(i + 1) + " \"" + shown_line_breaks(args[i]) +
                   "\" holds a line break, which the command interpreter cannot pass to a batch file");
        }
    }
    std::string line = "\"";
    line += interpreter;
    // /c takes away the first and the last quote of what follows when it
    // holds more than two, so the script and its arguments sit in one pair
    // of their own.
    line += "\" /e:ON /v:OFF /d /c \"\"";
    append_unexpanded(line, script);
    line += '"';
    for (const std::string& arg : args) {
        line += " \"";
        std::size_t backslashes = 0;
        for (const char c : arg) {
            if (c == '\\') {
                ++backslashes;
            } else {
                // A program that the batch file hands %* reads 2n backslashes
                // before a quote as n.
                if (c == '"') line.append(backslashes, '\\').append(1, '"');
                backslashes = 0;
            }
            if (c == '%') {
                append_unexpanded(line, "%");
            } else {
                line += c;
            }
        }
        line.append(backslashes, '\\');
        line += '"';
    }
    line += '"';
    return line;
}

bool is_batch_file(std::string_view path) {
    // Windows drops trailing dots and spaces from the last component, so
    // "x.bat. ." opens x.bat.
    const std::string_view name = last_component(path);
    return ends_with_lower(name, ".bat") || ends_with_lower(name, ".cmd");
}

}  // namespace support

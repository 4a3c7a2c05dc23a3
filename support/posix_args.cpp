// posix_args.hpp: arguments in a POSIX shell's single quotes where they need
// them, to show a command to people. Pure.

#include "support/posix_args.hpp"

namespace support {
namespace {

bool plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("%+,-./:=@_^").find(c) != std::string_view::npos;
}

}  // namespace

std::string quote_posix_arg(std::string_view arg) {
    bool needs_quotes = arg.empty();
    for (const char c : arg) needs_quotes = needs_quotes || !plain(c);
    if (!needs_quotes) return std::string(arg);
    std::string quoted = "'";
    for (const char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string posix_command_line(std::string_view program, const std::vector<std::string>& args) {
    std::string line = quote_posix_arg(program);
    for (const std::string& arg : args) {
        line += ' ';
        line += quote_posix_arg(arg);
    }
    return line;
}

}  // namespace support

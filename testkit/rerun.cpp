// rerun.hpp: the command that runs a failed test again, quoted for sh (through
// posix_args.hpp) or for PowerShell. Pure.

#include "testkit/rerun.hpp"

#include "support/posix_args.hpp"

namespace testkit {
namespace {

// `text` in PowerShell's single quotes, where nothing is special but the
// quote itself, written twice. PowerShell takes the typographic single
// quotes U+2018 to U+201B for one too, so they are doubled as well.
std::string powershell_quoted(std::string_view text) {
    std::string quoted = "'";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            quoted += "''";
        } else if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 2]) >= 0x98 && static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
            quoted.append(text.substr(i, 3)).append(text.substr(i, 3));
            i += 2;
        } else {
            quoted += text[i];
        }
    }
    return quoted + "'";
}

// A word PowerShell passes to a program as it is: letters, digits and
// "_-.", not starting with a character PowerShell reads as an operator.
std::string powershell_word(std::string_view word) {
    bool plain = !word.empty() && word.front() != '-';
    for (const char c : word) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == '.');
    }
    return plain ? std::string(word) : powershell_quoted(word);
}

// A value in sh's single quotes, each quote inside written '\''.
std::string posix_quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

std::string rerun_command(Shell shell, std::string_view program, std::span<const Setting> settings,
                          std::string_view test) {
    std::string line;
    if (shell == Shell::powershell) {
        for (const Setting& setting : settings)
            line += "$env:" + setting.name + "=" + powershell_quoted(setting.value) + "; ";
        return line + "& " + powershell_quoted(program) + " --exact " + powershell_word(test) + " --keep-tmp";
    }
    for (const Setting& setting : settings) line += setting.name + "=" + posix_quoted(setting.value) + " ";
    // A first word like NAME=VALUE would be read as one more setting.
    const std::string shown_program =
        program.find('=') == std::string_view::npos ? support::quote_posix_arg(program) : posix_quoted(program);
    return line + shown_program + " --exact " + support::quote_posix_arg(test) + " --keep-tmp";
}

}  // namespace testkit

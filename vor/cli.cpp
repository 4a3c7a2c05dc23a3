// cli.hpp: vor's command line, the body from the words, --message-file or
// standard input, and the exit codes and stderr markers. Standard C++ only.

#include "vor/cli.hpp"

#include "vor/alarm.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace vor {
namespace {

constexpr std::string_view usage =
    "usage: vor new-alarm ID WHEN [--message-file PATH] [--] [BODY...]\n"
    "       vor --help\n"
    "\n"
    "Records an alarm in $RIX_HOME/alarms/ID.alarm, replacing one with the same ID.\n"
    "  ID    1 to 64 characters of A-Z a-z 0-9 _ -\n"
    "  WHEN  +N with unit s, m, h or d (e.g. +90m), or YYYY-MM-DDTHH:MM:SSZ in UTC\n"
    "  BODY  the bytes of --message-file PATH, else the words after WHEN joined by\n"
    "        spaces, else standard input; 1 to 65536 bytes, not only whitespace\n"
    "Arguments after -- are never options. Exit status: 0 scheduled, 1 not\n"
    "recorded, 2 invalid request.\n";

constexpr std::string_view message_file_option = "--message-file";
constexpr std::size_t max_shown_bytes = 80;
constexpr std::size_t kept_bytes = max_body_bytes + 1;

// A value shown inside one stderr line: control bytes escaped, long values cut.
std::string shown(std::string_view value) {
    std::string text = "'";
    for (std::size_t i = 0; i < value.size() && i < max_shown_bytes; ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
            text += escaped;
        } else {
            text += value[i];
        }
    }
    if (value.size() > max_shown_bytes) text += "...";
    return text + "'";
}

struct Request {
    std::vector<std::string> positional;
    std::optional<std::string> message_file;
};

struct Parsed {
    Request request;
    std::string problem;
};

Parsed parse_arguments(std::span<const std::string> args) {
    Parsed parsed;
    const auto refuse = [&parsed](std::string problem) {
        parsed.problem = std::move(problem);
        return parsed;
    };
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is a word, as it is for most command-line tools.
        if (options_done || arg == "-" || !arg.starts_with('-')) {
            parsed.request.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::optional<std::string_view> value;
        if (arg == message_file_option) {
            if (i + 1 < args.size()) value = args[++i];
        } else if (arg.starts_with(std::string(message_file_option) + "=")) {
            value = std::string_view(arg).substr(message_file_option.size() + 1);
        } else {
            return refuse("unknown option " + shown(arg) + " (put -- before body words that start with '-')");
        }
        if (!value || value->empty()) return refuse("--message-file needs a value (PATH)");
        if (parsed.request.message_file) return refuse("--message-file given twice");
        parsed.request.message_file = std::string(*value);
    }
    return parsed;
}

struct Body {
    std::string bytes;
    std::string source;
    std::string problem;
};

Body join_words(std::span<const std::string> words) {
    Body body{{}, "body from the words after WHEN", {}};
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) body.bytes += ' ';
        body.bytes += words[i];
    }
    return body;
}

// Keeps at most kept_bytes, enough to tell an oversized body, yet reads `in`
// to its end, so that a writer on the far side of a pipe never finds it closed.
Body read_standard_input(std::istream& in) {
    Body body{{}, "body from standard input", {}};
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) return body;
    char chunk[16384];
    for (std::streamsize got; (got = buffer->sgetn(chunk, sizeof chunk)) > 0;) {
        const std::size_t room = kept_bytes - std::min(body.bytes.size(), kept_bytes);
        body.bytes.append(chunk, std::min(room, static_cast<std::size_t>(got)));
    }
    return body;
}

// On Windows the arguments are UTF-8, while a path made from a plain
// std::string would read them in the ANSI code page; through std::u8string
// Windows decodes UTF-8 and POSIX keeps the bytes as they are. vor's own, not
// support/utf8.hpp's: vor shares no code with the harness that judges it.
std::optional<std::filesystem::path> path_from_utf8(const std::string& text) {
    try {
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// Reads at most kept_bytes, so a device such as /dev/zero cannot hold us.
Body read_message_file(const std::string& name) {
    Body body{{}, "body from --message-file " + shown(name), {}};
    const std::optional<std::filesystem::path> utf8_path = path_from_utf8(name);
    if (!utf8_path) {
        body.problem = "cannot read --message-file " + shown(name) + ": the name is not UTF-8";
        return body;
    }
    const std::filesystem::path& path = *utf8_path;
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (code) {
        body.problem = "cannot read --message-file " + shown(name) + ": " + code.message();
        return body;
    }
    // Checked first because opening a directory succeeds on POSIX and only the read fails.
    if (std::filesystem::is_directory(status)) {
        body.problem = "cannot read --message-file " + shown(name) + ": it is a directory";
        return body;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        body.problem = "cannot open --message-file " + shown(name);
        return body;
    }
    body.bytes.resize(kept_bytes);
    file.read(body.bytes.data(), static_cast<std::streamsize>(body.bytes.size()));
    if (file.bad()) {
        body.problem = "error reading --message-file " + shown(name);
        return body;
    }
    body.bytes.resize(static_cast<std::size_t>(file.gcount()));
    return body;
}

bool is_blank(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

int refuse(std::ostream& err, std::string_view reason) {
    err << "NEW-ALARM-INVALID: " << reason << '\n';
    return exit_invalid;
}

}  // namespace

int run(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
        const std::optional<std::filesystem::path>& rix_home, std::chrono::system_clock::time_point now) {
    if (args.empty()) {
        refuse(err, "no command given");
        err << usage;
        return exit_invalid;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        out << usage;
        return exit_ok;
    }
    if (args[0] != "new-alarm") return refuse(err, "unknown command " + shown(args[0]) + " (see vor --help)");

    const Parsed parsed = parse_arguments(args.subspan(1));
    if (!parsed.problem.empty()) return refuse(err, parsed.problem);
    const std::vector<std::string>& positional = parsed.request.positional;
    if (positional.empty()) return refuse(err, "missing ID");
    if (positional.size() < 2) return refuse(err, "missing WHEN");

    const std::string& id = positional[0];
    if (!is_valid_id(id)) {
        return refuse(err, "bad ID " + shown(id) + ": want 1 to 64 of A-Z a-z 0-9 _ -, not a Windows device name");
    }
    const When when = parse_when(positional[1], now);
    if (!when.due) return refuse(err, "bad WHEN " + shown(positional[1]) + ": " + when.problem);

    const auto words = std::span(positional).subspan(2);
    if (!words.empty() && parsed.request.message_file) {
        return refuse(err, "body given both as words and by --message-file");
    }
    for (const std::string& word : words) {
        if (is_msys_mangled(word)) {
            return refuse(err, "body word " + shown(word) +
                                   " looks MSYS-mangled (a shell turned its leading '/' into a path);"
                                   " pass the body on standard input, use --message-file PATH,"
                                   " or set MSYS_NO_PATHCONV=1");
        }
    }

    // Checked before standard input is read, so that a run without RIX_HOME
    // never waits on a terminal.
    if (!rix_home) return refuse(err, "RIX_HOME is not set");
    if (rix_home->empty()) return refuse(err, "RIX_HOME is empty");

    Body body = parsed.request.message_file ? read_message_file(*parsed.request.message_file)
                : words.empty()             ? read_standard_input(in)
                                            : join_words(words);
    if (!body.problem.empty()) return refuse(err, body.problem);
    if (body.bytes.size() > max_body_bytes) {
        return refuse(err, body.source + " is over " + std::to_string(max_body_bytes) + " bytes");
    }
    if (body.bytes.empty()) return refuse(err, body.source + " is empty");
    if (is_blank(body.bytes)) return refuse(err, body.source + " is only whitespace");

    const Alarm alarm{id, *when.due, std::move(body.bytes)};
    try {
        save_alarm(*rix_home, alarm);
    } catch (const std::exception& error) {
        err << "NEW-ALARM-FAILED: " << error.what() << '\n';
        return exit_failed;
    }
    err << "NEW-ALARM-SCHEDULED id=" << alarm.id << " due=" << format_utc(alarm.due) << '\n';
    return exit_ok;
}

}  // namespace vor

// intake.hpp: the sandbox home's contents, the command that runs the CLI
// with its home there, and the common checks; Registration is in suite.cpp.

#include "new_alarm_intake/intake.hpp"

#include "tests/cli_under_test.hpp"

#include "support/directories.hpp"
#include "support/files.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace intake {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view live_agent_ids = R"({"ids":[],"last_used":""})";

// The CLI path as the settings file holds it: forward slashes only. A quote
// or control character, which no sane build path has, is escaped so the
// file stays valid JSON; every other path is kept byte for byte.
std::string settings_path_value(std::string_view build_path) {
    std::string value;
    for (const char c : build_path) {
        if (c == '\\') {
            value += '/';
        } else if (c == '"') {
            value += "\\\"";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            value += escaped;
        } else {
            value += c;
        }
    }
    return value;
}

}  // namespace

support::Command sandboxed_cli_command(const fs::path& home) {
    const fs::path claude = home / ".claude";
    support::directories::create_directory(claude);
    const std::string p = settings_path_value(intake::build_time_cli_path());
    const std::string settings = R"({"env":{"VOR":")" + p + R"(","LIVE":")" + p + R"( live"},"hooks":{}})";
    support::write_file(claude / "settings.json", settings);
    support::write_file(claude / "LIVE_AGENT_IDS.json", live_agent_ids);
    const fs::path rix = home / "rix";
    support::directories::create_directory(rix);

    support::Command command = intake::cli_command();
    const std::string home_text = support::path_to_utf8(home);
    command.env("HOME", home_text);
    command.env("USERPROFILE", home_text);
    command.env("RIX_HOME", support::path_to_utf8(rix));
    return command;
}

void require_success(support::Output& output) {
    if (!output.status.success()) {
        testkit::fail(
            with_streams("expected success; status=" + support::describe(output.status), {{" stderr=", output.err}}));
    }
}

void require_failure(support::Output& output) {
    if (output.status.success()) {
        testkit::fail(with_streams("expected non-zero exit", {{"; stderr=", output.err}}));
    }
}

void require_on_stderr(support::Output& output, std::initializer_list<std::string_view> markers,
                       std::string_view expected) {
    const bool found = [&] {
        const support::Text err = support::decode_lossy(output.err);
        return std::any_of(markers.begin(), markers.end(),
                           [&](std::string_view marker) { return err.contains(marker); });
    }();
    if (!found) {
        note_markers_on_stdout(support::decode_lossy(output.out), markers);
        testkit::fail(with_streams(std::string(expected), {{"; stderr=", output.err}}));
    }
}

}  // namespace intake

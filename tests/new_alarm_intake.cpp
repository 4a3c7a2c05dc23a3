// Integration tests of the reminder intake `vor new-alarm`: each test runs the
// built CLI in a throw-away home and judges its exit code and stderr markers.

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/locate.hpp"
#include "support/temp_dir.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"
#include "testkit/testkit.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#ifndef VOR_BUILD_PATH
#error "the build must define VOR_BUILD_PATH, the path of the vor it built"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::string_view build_time_cli_path = VOR_BUILD_PATH;
// Where the build left the CLI for the tests to run; empty when it names none.
#ifdef VOR_RUN_PATH
constexpr std::string_view build_run_path = VOR_RUN_PATH;
#else
constexpr std::string_view build_run_path;
#endif
constexpr std::string_view live_agent_ids = R"({"ids":[],"last_used":""})";
// main's argv[0], for systems that tell a program nothing else of its path;
// set before any test runs.
std::string_view started_as;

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

// The runner command the build names for the target platform, split at
// single spaces; its first word becomes the program.
std::vector<std::string> target_runner_words() {
    std::vector<std::string> words;
    const auto runner = support::get_env("VOR_TARGET_RUNNER");
    if (!runner || runner->empty()) return words;
    std::string_view rest = *runner;
    while (true) {
        const auto space = rest.find(' ');
        words.emplace_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return words;
}

// VOR_EXE when it is set and not empty.
std::optional<std::string> cli_from_build() {
    auto from_build = support::get_env("VOR_EXE");
    if (from_build && from_build->empty()) from_build.reset();
    return from_build;
}

// The CLI to run: VOR_EXE when set; else the file the build left for the
// tests; else, when the build named none or it is gone (a build that was
// moved), vor beside this executable.
std::optional<fs::path> cli_path() {
    auto chosen = cli_from_build();
    if (!chosen && !build_run_path.empty()) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(support::path_from_utf8(build_run_path), error))) {
            chosen = std::string(build_run_path);
        }
    }
    return support::locate_program("vor", chosen, [] { return support::current_executable(started_as); });
}

support::Command cli_command() {
    const auto cli = cli_path();
    if (!cli) {
        const std::string suffix(support::executable_suffix());
        if (!build_run_path.empty()) {
            testkit::fail("vor is no longer where the build put it (" + std::string(build_run_path) +
                          "): set VOR_EXE to its path, or put vor" + suffix + " beside this executable");
        }
        testkit::fail(
            "the build did not supply the location of vor: set VOR_EXE to its path, "
            "or put vor" +
            suffix + " beside this executable");
    }
    const std::vector<std::string> runner = target_runner_words();
    if (runner.empty()) return support::Command(*cli);
    // The runner's first word is typed as a command is, so a bare name is
    // looked for on PATH; the CLI's own path never is.
    const auto program = support::find_program(runner.front(), support::get_env("PATH").value_or(""));
    if (!program) {
        testkit::fail("the target runner \"" + runner.front() + "\" named in VOR_TARGET_RUNNER was not found on PATH");
    }
    support::Command command(*program);
    for (std::size_t i = 1; i < runner.size(); ++i) command.arg(runner[i]);
    command.arg(support::path_to_utf8(*cli));
    return command;
}

// A test's throw-away home, removed when the test ends. When the test fails
// and keeping temporary files was asked for, the home stays and its path goes
// to the test's output instead. A home that cannot be removed is never left
// silently: it fails a passing test, and is named in a failing one's output.
class SandboxHome {
public:
    SandboxHome() = default;
    SandboxHome(const SandboxHome&) = delete;
    SandboxHome& operator=(const SandboxHome&) = delete;

    // A test fails by throwing, so an exception that began after this home
    // was made and is unwinding now means the test is failing. A passing
    // test can only be failed by throwing from here, hence noexcept(false);
    // the home is the test's first local, so nothing of it is left to destroy.
    ~SandboxHome() noexcept(false) {
        const bool failing = std::uncaught_exceptions() > exceptions_;
        if (failing && testkit::keep_temporary_files()) {
            const fs::path kept = dir_.release();
            try {
                testkit::note_kept("kept sandbox home: " + support::path_to_utf8(kept));
            } catch (...) {
                // Out of memory while unwinding: the home stays, unnamed.
            }
            return;
        }
        std::string message = remove_or_say_why();
        if (message.empty()) return;
        if (!failing) testkit::fail(std::move(message));
        try {
            std::cerr << (message + "\n");
        } catch (...) {
            // Out of memory while unwinding: the failure already on its way is reported.
        }
    }

    const fs::path& path() const { return dir_.path(); }

private:
    // Removes the home; says why it stays, naming it, when it does. Whatever
    // stopped the removal (running out of memory too) ends here, as another
    // exception may be unwinding.
    std::string remove_or_say_why() noexcept {
        try {
            dir_.remove();
            return {};
        } catch (const std::system_error& error) {
            // Names the home and the entry that stayed.
            try {
                return "sandbox home left behind: " + std::string(error.what());
            } catch (...) {
            }
        } catch (const std::exception& error) {
            try {
                return left_behind_ + ": " + error.what();
            } catch (...) {
            }
        } catch (...) {
        }
        return std::move(left_behind_);
    }

    support::TempDir dir_ = support::TempDir::create();
    int exceptions_ = std::uncaught_exceptions();
    // Made with the home, so that it can be named when memory has run out.
    std::string left_behind_ = "sandbox home left behind: remove " + support::path_to_utf8(dir_.path());
};

// Fills `home` as the CLI expects a home to look and returns the command that
// runs the CLI with its home redirected there. Throws on any setup error.
support::Command sandboxed_cli_command(const fs::path& home) {
    const fs::path claude = home / ".claude";
    fs::create_directory(claude);
    const std::string p = settings_path_value(build_time_cli_path);
    const std::string settings = R"({"env":{"VOR":")" + p + R"(","LIVE":")" + p + R"( live"},"hooks":{}})";
    support::write_file(claude / "settings.json", settings);
    support::write_file(claude / "LIVE_AGENT_IDS.json", live_agent_ids);
    const fs::path rix = home / "rix";
    fs::create_directory(rix);

    support::Command command = cli_command();
    const std::string home_text = support::path_to_utf8(home);
    command.env("HOME", home_text);
    command.env("USERPROFILE", home_text);
    command.env("RIX_HOME", support::path_to_utf8(rix));
    return command;
}

// VOR_TIMEOUT in milliseconds, no value when it is unset or empty, or why
// it is no limit.
std::variant<std::optional<std::chrono::milliseconds>, std::string> read_time_limit() {
    const auto text = support::get_env("VOR_TIMEOUT");
    if (!text || text->empty()) return std::nullopt;
    double seconds = 0;
    const char* const end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, seconds);
    if (error != std::errc() || stop != end || !(seconds > 0) || seconds > 1e6) {
        return "VOR_TIMEOUT must be a positive number of seconds, got \"" + *text + "\"";
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
}

// The limit on one run of the CLI; none when VOR_TIMEOUT is unset, and then
// a run takes as long as the CLI does.
std::optional<std::chrono::milliseconds> cli_time_limit() {
    auto limit = read_time_limit();
    if (const auto* problem = std::get_if<std::string>(&limit)) testkit::fail(*problem);
    return std::get<0>(limit);
}

// What can be known wrong before any test starts: a bad VOR_TIMEOUT, or a
// VOR_EXE that names no regular file.
std::optional<std::string> preflight() {
    auto limit = read_time_limit();
    if (auto* problem = std::get_if<std::string>(&limit)) return std::move(*problem);
    if (const auto from_build = cli_from_build()) {
        const fs::path path = support::path_from_utf8(*from_build);
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (!fs::exists(status)) {
            return "VOR_EXE names \"" + *from_build + "\", which does not exist" +
                   (error && error != std::errc::no_such_file_or_directory ? " or cannot be read: " + error.message()
                                                                           : std::string());
        }
        if (!fs::is_regular_file(status)) return "VOR_EXE names \"" + *from_build + "\", which is not a regular file";
    }
    return std::nullopt;
}

// Whether the two paths name one file; paths that cannot be looked at name
// the same file only when they are spelled alike.
bool same_file(std::string_view a, std::string_view b) {
    std::error_code error;
    const bool same = fs::equivalent(support::path_from_utf8(a), support::path_from_utf8(b), error);
    return error ? a == b : same;
}

// Bytes a failure context shows of each stream, at most.
constexpr std::size_t shown_stream_bytes = 8 * 1024;

std::string shown_stream(std::string_view name, const support::Bytes& bytes) {
    if (bytes.empty()) return std::string(name) + ": empty\n";
    std::string text = std::string(name) + " (" + std::to_string(bytes.size()) + " bytes):\n" +
                       support::cut_middle(support::decode_lossy(bytes).view(), shown_stream_bytes);
    return text.back() == '\n' ? text : text + "\n";
}

// Writes to the test's output what a person needs to act on a failure of
// this run, before the run and before it is judged.
void show_request(const support::Command& command) {
    std::string text;
    try {
        const auto cli = cli_path();
        text += "vor: " + (cli ? support::path_to_utf8(*cli) : std::string("not found")) + "\n";
    } catch (const std::system_error& error) {
        text += std::string("vor: ") + error.what() + "\n";
    }
    if (const auto chosen = cli_from_build(); chosen && !same_file(*chosen, build_time_cli_path)) {
        text += "note: VOR_EXE names " + *chosen + ", not the vor this suite was built for, " +
                std::string(build_time_cli_path) + "\n";
    }
    text += "command line: " + command.command_line() + "\n";
    text += "environment overrides:\n";
    for (const auto& [name, value] : command.overrides()) text += "    " + name + "=" + value + "\n";
    for (const auto& [name, value] : command.overrides()) {
        if (name == "HOME") text += "sandbox home: " + value + "\n";
    }
    std::cout << text;
}

void show_outcome(const support::Output& output) {
    std::cout << ("exit status: " + support::describe(output.status) +
                  (output.timed_out ? ", ended by VOR_TIMEOUT" : "") + "\n" + shown_stream("stdout", output.out) +
                  shown_stream("stderr", output.err));
}

// A captured stream as a failure message shows it, after its label.
struct Evidence {
    std::string_view label;
    support::Bytes& stream;
};

// `message` followed by each stream's label and decoded text, moved out of
// the stream: a failing CLI may have printed hundreds of megabytes, and the
// message is then their only copy. Room for all is reserved first, so the
// message never moves while it grows.
std::string with_streams(std::string message, std::initializer_list<Evidence> evidence) {
    std::size_t size = message.size();
    for (const Evidence& e : evidence) size += e.label.size() + e.stream.size();
    message.reserve(size);
    for (const Evidence& e : evidence) {
        message += e.label;
        support::append_decoded(message, std::move(e.stream));
    }
    return message;
}

support::Output run_cli(support::Command& command) {
    const auto limit = cli_time_limit();
    if (limit) command.time_limit(*limit);
    show_request(command);
    support::Output output;
    try {
        output = command.run();
    } catch (const std::system_error& error) {
        testkit::fail(std::string("spawn vor: ") + error.what());
    }
    show_outcome(output);
    if (output.timed_out) {
        std::string message =
            "vor did not finish within VOR_TIMEOUT=" + *support::get_env("VOR_TIMEOUT") + " seconds and was ended";
        testkit::fail(with_streams(std::move(message), {{"; stdout=", output.out}, {" stderr=", output.err}}));
    }
    return output;
}

void stdin_body_accepted() {
    const SandboxHome home;
    support::Command command = sandboxed_cli_command(home.path());
    command.arg("new-alarm").arg("test-id").arg("+1h");
    command.stdin_bytes("stdin reminder body");
    support::Output output = run_cli(command);

    bool scheduled = false;
    {
        // Both streams are decoded before the checks, as views of the bytes
        // when valid; a failure then moves the bytes into its message.
        [[maybe_unused]] const support::Text out = support::decode_lossy(output.out);
        const support::Text err = support::decode_lossy(output.err);
        scheduled = err.contains("NEW-ALARM-SCHEDULED");
    }
    if (!output.status.success()) {
        testkit::fail(with_streams("expected success; status=" + support::describe(output.status),
                                   {{" stdout=", output.out}, {" stderr=", output.err}}));
    }
    if (!scheduled) {
        testkit::fail(with_streams("expected scheduled status", {{"; stderr=", output.err}}));
    }
}

void message_file_body_accepted() {
    const SandboxHome home;
    const fs::path message_file = home.path() / "msg.txt";
    support::write_file(message_file, "reminder from file\n");
    support::Command command = sandboxed_cli_command(home.path());
    command.arg("new-alarm").arg("test-id").arg("+1h");
    command.arg("--message-file").arg(support::path_to_utf8(message_file));
    support::Output output = run_cli(command);

    if (!output.status.success()) {
        testkit::fail(
            with_streams("expected success; status=" + support::describe(output.status), {{" stderr=", output.err}}));
    }
    if (!support::decode_lossy(output.err).contains("NEW-ALARM-SCHEDULED")) {
        testkit::fail(with_streams("expected scheduled status", {{"; stderr=", output.err}}));
    }
}

void positional_mangled_body_rejected() {
    const SandboxHome home;
    support::Command command = sandboxed_cli_command(home.path());
    command.arg("new-alarm").arg("test-id").arg("+1h").arg("--");
    // What the MSYS shell of Git for Windows makes of the body "/jub-plan-phase 19".
    command.arg("C:/Program Files/Git/jub-plan-phase 19");
    support::Output output = run_cli(command);

    if (output.status.success()) {
        testkit::fail(with_streams("expected non-zero exit", {{"; stderr=", output.err}}));
    }
    const bool diagnosed = [&] {
        const support::Text err = support::decode_lossy(output.err);
        return err.contains("MSYS-mangled") || err.contains("NEW-ALARM-INVALID");
    }();
    if (!diagnosed) {
        testkit::fail(with_streams("expected rejection diagnostic", {{"; stderr=", output.err}}));
    }
}

// In name order, which is not the order above.
constexpr testkit::Test tests[] = {
    {.name = "message_file_body_accepted", .fn = message_file_body_accepted},
    {.name = "positional_mangled_body_rejected", .fn = positional_mangled_body_rejected},
    {.name = "stdin_body_accepted", .fn = stdin_body_accepted},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 0) started_as = argv[0];
    testkit::SuiteHooks hooks;
    hooks.preflight = preflight;
    hooks.on_interrupt = support::end_all_children;
    hooks.help_settings =
        "    VOR_EXE             the vor to run (default: the one this suite was built for)\n"
        "    VOR_TARGET_RUNNER   run vor through this command, split at spaces (an emulator)\n"
        "    VOR_TIMEOUT         seconds a vor run may take before it is ended and its test\n"
        "                        fails (default: no limit)\n";
    return testkit::test_main(tests, argc, argv, hooks);
}

// How the intake suite finds, starts and shows the CLI under test; the
// tests themselves are in new_alarm_intake.cpp.

#include "tests/cli_under_test.hpp"

#include "support/errors.hpp"
#include "support/files.hpp"
#include "support/locate.hpp"
#include "support/program_format.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"
#include "testkit/testkit.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace intake {
namespace {

namespace fs = std::filesystem;

// What the build says of the CLI (see remember_build); set before any test runs.
std::string_view cli_build_path;
// Where the build left the CLI for the tests to run; empty when it names none.
std::string_view build_run_path;
// main's argv[0], for systems that tell a program nothing else of its path;
// set before any test runs.
std::string_view started_as;

// The runner command VOR_TARGET_RUNNER names, split at spaces outside
// double quotes, which are taken away: "C:\Program Files\tool\run.exe" x
// is two words, as Windows users write a path with spaces. Backslashes are
// kept as they are. Its first word becomes the program.
std::vector<std::string> target_runner_words() {
    std::vector<std::string> words;
    const auto runner = support::get_env("VOR_TARGET_RUNNER");
    if (!runner || runner->empty()) return words;
    std::string word;
    bool quoted = false;
    bool in_word = false;
    for (const char c : *runner) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word) words.push_back(std::exchange(word, {}));
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// The runner's program: its first word as typed when that is a path, else
// looked up on PATH; no value when there is no file there.
std::optional<fs::path> find_runner(const std::string& first) {
    auto program = support::find_program(first, support::get_env("PATH").value_or(""));
    std::error_code error;
    if (program && !fs::exists(*program, error)) program.reset();
    return program;
}

// Why the runner's program cannot be found, for a message.
std::string runner_not_found(const std::string& first) {
    if (support::path_from_utf8(first).has_parent_path()) {
        return "the target runner \"" + first +
               "\" named in VOR_TARGET_RUNNER does not exist (a path with spaces is given in double quotes: "
               "\"C:\\Program Files\\tool\\runner.exe\" ARGS)";
    }
    return "the target runner \"" + first + "\" named in VOR_TARGET_RUNNER was not found on PATH";
}

// Whether `program`, the runner's first word, names the command
// interpreter: cmd or cmd.exe in any letter case and any folder, with the
// trailing dots and spaces Windows ignores.
bool is_command_interpreter(std::string_view program) {
    const auto separator = program.find_last_of("\\/:");
    std::string_view name = separator == std::string_view::npos ? program : program.substr(separator + 1);
    name = name.substr(0, name.find_last_not_of(". ") + 1);
    std::string lower;
    for (const char c : name) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "cmd" || lower == "cmd.exe";
}

// Why VOR_TARGET_RUNNER cannot start vor when it names the command
// interpreter, which would read vor's path and arguments as commands of
// its own; empty when it names another program.
std::string interpreter_runner_problem(const std::vector<std::string>& runner) {
    if (runner.empty() || !is_command_interpreter(runner.front())) return {};
    return "VOR_TARGET_RUNNER names the command interpreter (\"" + runner.front() +
           "\"), which would read vor's arguments as commands: set VOR_EXE to the batch file itself "
           "(VOR_EXE=...\\vor.cmd) and leave VOR_TARGET_RUNNER unset; the suite runs a .cmd or .bat through the "
           "interpreter with its arguments escaped for it";
}

// VOR_EXE when it is set and not empty.
std::optional<std::string> cli_from_build() {
    auto from_build = support::get_env("VOR_EXE");
    if (from_build && from_build->empty()) from_build.reset();
    return from_build;
}

// Where the CLI the suite runs was found.
enum class Source { vor_exe, build, beside_suite };

struct FoundCli {
    fs::path path;
    Source source;
};

// The CLI to run: VOR_EXE when set; else the file the build left for the
// tests; else, when the build named none or it is gone (a build that was
// moved), vor beside this executable. Throws what locate_program throws.
std::optional<FoundCli> find_cli() {
    std::optional<std::string> chosen = cli_from_build();
    Source source = Source::vor_exe;
    if (!chosen && !build_run_path.empty()) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(support::path_from_utf8(build_run_path), error))) {
            chosen = std::string(build_run_path);
            source = Source::build;
        }
    }
    if (!chosen) source = Source::beside_suite;
    auto path = support::locate_program("vor", chosen, [] { return support::current_executable(started_as); });
    if (!path) return std::nullopt;
    return FoundCli{std::move(*path), source};
}

std::optional<fs::path> cli_path() {
    auto cli = find_cli();
    if (!cli) return std::nullopt;
    return std::move(cli->path);
}

// Why no CLI can be found, when neither VOR_EXE nor the build names one
// that is there.
std::string no_cli_message() {
    const std::string suffix(support::executable_suffix());
    if (!build_run_path.empty()) {
        return "vor is no longer where the build put it (" + std::string(build_run_path) +
               "): set VOR_EXE to its path, or put vor" + suffix + " beside this executable";
    }
    return "the build did not supply the location of vor: set VOR_EXE to its path, or put vor" + suffix +
           " beside this executable";
}

std::string working_directory() {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    return error ? std::string("(unknown: ") + support::error_text(error) + ")" : support::path_to_utf8(here);
}

// How a relative VOR_EXE is read, for messages about it; empty for one
// from a root folder. A bare name is the case worth spelling out: a shell
// would look it up on PATH, and the suite does not. On Windows \cli\vor.exe
// and /cli/vor.exe count as rooted too: only their drive is the working one.
std::string relative_note(const std::string& vor_exe) {
    const fs::path path = support::path_from_utf8(vor_exe);
    if (path.has_root_directory()) return {};
    if (!path.has_parent_path()) {
        return "taken relative to the working directory " + working_directory() + ", never looked up on PATH";
    }
    return "taken relative to the working directory " + working_directory();
}

// The longest VOR_TIMEOUT taken, in seconds: about 11.6 days, beyond any
// run worth waiting for and well within what the clocks count.
constexpr double longest_time_limit = 1e6;

// VOR_TIMEOUT in milliseconds, no value when it is unset or empty, or why
// it is no limit.
std::variant<std::optional<std::chrono::milliseconds>, std::string> read_time_limit() {
    const auto text = support::get_env("VOR_TIMEOUT");
    if (!text || text->empty()) return std::nullopt;
    double seconds = 0;
    const char* const end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, seconds);
    // A number beyond what a double holds leaves `seconds` as it was: too
    // large, unless it or its exponent is negative.
    const bool out_of_range = error == std::errc::result_out_of_range && stop == end;
    const bool too_large = out_of_range ? !text->starts_with('-') && text->find("e-") == std::string::npos &&
                                              text->find("E-") == std::string::npos
                                        : error == std::errc() && stop == end && seconds > longest_time_limit;
    if (too_large) {
        return "VOR_TIMEOUT may be at most 1000000 seconds (about 11.6 days), got \"" + *text +
               "\"; leave it unset for no limit";
    }
    if (error != std::errc() || stop != end || !(seconds > 0)) {
        return "VOR_TIMEOUT must be a positive number of seconds, got \"" + *text + "\"";
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
}

// VOR_OUTPUT_GRACE in milliseconds (default one second), or why it is no
// grace period.
std::variant<std::chrono::milliseconds, std::string> read_output_grace() {
    const auto text = support::get_env("VOR_OUTPUT_GRACE");
    if (!text || text->empty()) return std::chrono::milliseconds(std::chrono::seconds(1));
    double seconds = 0;
    const char* const end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, seconds);
    constexpr double longest = 3600;
    if (error != std::errc() || stop != end || !(seconds >= 0) || seconds > longest) {
        return "VOR_OUTPUT_GRACE must be a number of seconds from 0 to 3600, got \"" + *text + "\"";
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
}

// Whether a process that vor leaves running fails its test (VOR_LEFTOVERS=fail)
// rather than being named in a warning (warn, the default), or why the
// setting means neither.
std::variant<bool, std::string> read_leftovers_fail() {
    const auto text = testkit::setting("VOR_LEFTOVERS");
    if (!text || text->empty() || *text == "warn") return false;
    if (*text == "fail") return true;
    return "VOR_LEFTOVERS must be \"warn\" or \"fail\", got \"" + *text + "\"";
}

// Whether a home that cannot be removed fails its test
// (VOR_HOME_LEFTOVERS=fail) rather than being named in a warning (warn, the
// default), or why the setting means neither.
std::variant<bool, std::string> read_home_leftovers_fail() {
    const auto text = testkit::setting("VOR_HOME_LEFTOVERS");
    if (!text || text->empty() || *text == "warn") return false;
    if (*text == "fail") return true;
    return "VOR_HOME_LEFTOVERS must be \"warn\" or \"fail\", got \"" + *text + "\"";
}

// The value of a setting preflight() has checked.
template <typename T>
T checked(std::variant<T, std::string> setting) {
    if (const auto* problem = std::get_if<std::string>(&setting)) testkit::fail(*problem);
    return std::get<0>(std::move(setting));
}

// "1 process" or "N processes".
std::string counted(const std::vector<support::Leftover>& leftovers) {
    return std::to_string(leftovers.size()) + (leftovers.size() == 1 ? " process" : " processes");
}

// Each as "PID (NAME)", comma-separated; past the first 20, how many more.
std::string listed(const std::vector<support::Leftover>& leftovers) {
    constexpr std::size_t shown = 20;
    std::string text;
    for (std::size_t i = 0; i < leftovers.size() && i < shown; ++i) {
        const support::Leftover& leftover = leftovers[i];
        if (!text.empty()) text += ", ";
        text += leftover.pid != 0 ? std::to_string(leftover.pid) : std::string();
        if (!leftover.name.empty()) text += leftover.pid != 0 ? " (" + leftover.name + ")" : leftover.name;
    }
    if (leftovers.size() > shown) text += ", and " + std::to_string(leftovers.size() - shown) + " more";
    return text;
}

// The note on a system where ending a run reaches only vor's process group.
std::string group_only_note(const std::string& why) {
    return "note: only vor's process group can be ended here: " + why +
           "; what vor starts outside its group may outlive its test\n";
}

// Seconds with one decimal, for messages.
std::string seconds_text(std::chrono::milliseconds duration) {
    const auto tenths = (duration.count() + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// The limit on one run of the CLI; none when VOR_TIMEOUT is unset, and then
// a run takes as long as the CLI does.
std::optional<std::chrono::milliseconds> cli_time_limit() {
    auto limit = read_time_limit();
    if (const auto* problem = std::get_if<std::string>(&limit)) testkit::fail(*problem);
    return std::get<0>(limit);
}

// Whether the two paths name one file; paths that cannot be looked at name
// the same file only when they are spelled alike.
bool same_file(std::string_view a, std::string_view b) {
    std::error_code error;
    const bool same = fs::equivalent(support::path_from_utf8(a), support::path_from_utf8(b), error);
    return error ? a == b : same;
}

// Bytes and lines a failure context shows of each stream, at most, unless
// the person running the suite asked for all of it: a screen's worth.
constexpr std::size_t shown_stream_bytes = 8 * 1024;
constexpr std::size_t shown_stream_lines = 40;

// Whether a stream is shown cut.
bool shown_cut(std::string_view bytes) {
    if (testkit::whole_output_requested()) return false;
    const auto lines =
        static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + (bytes.ends_with('\n') ? 0 : 1);
    return bytes.size() > shown_stream_bytes || lines > shown_stream_lines;
}

// A stream of vor's that the test's output shows, so that a failure message
// can point at it rather than show it again.
struct ShownStream {
    const char* data;
    std::size_t size;
    std::string_view name;  // stdout or stderr
    bool cut;
    std::string home;  // the run's sandbox home; empty when it had none
    int run;           // which of the test's runs, from 1
    bool kept = false;
};

// The streams the runs of a test showed, and its runs.
struct ShownRuns {
    std::vector<ShownStream> streams;
    int runs = 0;
};

// The calling test's ShownRuns: each test runs on a thread of its own. Kept
// here by thread rather than in a thread_local object with a destructor,
// which mingw-w64's runtime frees before it destroys at a thread's end; a
// thread clears what a thread of the same id left, when it first asks.
ShownRuns& shown_runs() {
    static auto* const mutex = new std::mutex;
    static auto* const all = new std::map<std::thread::id, ShownRuns>;
    thread_local bool first = true;
    const std::lock_guard lock(*mutex);
    // A node of a std::map stays where it is while others come and go.
    ShownRuns& mine = (*all)[std::this_thread::get_id()];
    if (first) mine = {};
    first = false;
    return mine;
}

// `bytes` decoded, cut to its start and end unless `whole`, its control
// characters made visible.
std::string stream_text(std::string_view bytes, bool whole) {
    const support::Text text = support::decode_lossy(bytes);
    return support::escape_controls(whole ? std::string(text.view())
                                          : support::cut_middle(text.view(), shown_stream_bytes, shown_stream_lines));
}

// "NAME (N bytes):" and the stream's text, or "NAME: empty".
std::string shown_stream(std::string_view name, std::string_view bytes) {
    if (bytes.empty()) return std::string(name) + ": empty\n";
    const bool whole = !shown_cut(bytes);
    std::string text = std::string(name) + " (" + std::to_string(bytes.size()) + " bytes" +
                       (whole ? "" : ", cut to its start and end; --nocapture shows it whole") + "):\n" +
                       stream_text(bytes, whole);
    return text.back() == '\n' ? text : text + "\n";
}

// Writes a stream that was shown cut whole into a file beside the kept
// home, once, and says where; for --keep-tmp.
std::string keep_whole(ShownStream& shown, const support::Bytes& bytes) {
    const std::string path =
        shown.home + (shown.run > 1 ? "." + std::to_string(shown.run) : std::string()) + "." + std::string(shown.name);
    if (!shown.kept) {
        try {
            support::write_file(support::path_from_utf8(path), bytes.view());
        } catch (const std::system_error& error) {
            return std::string("; could not be kept whole: ") + error.what();
        }
        shown.kept = true;
        testkit::note_kept("kept vor's whole " + std::string(shown.name) + ": " + path);
    }
    return "; whole in " + path;
}

// How a failure message names `bytes`: "(empty)", "(N bytes, shown above)"
// for a stream this test's output shows, else its text as a stream is shown.
std::string stream_reference(const support::Bytes& bytes) {
    if (bytes.empty()) return "(empty)";
    for (ShownStream& shown : shown_runs().streams) {
        if (shown.data != bytes.data() || shown.size != bytes.size()) continue;
        std::string text = "(" + std::to_string(bytes.size()) + " bytes, shown above";
        if (shown.cut && testkit::keep_temporary_files() && !shown.home.empty()) text += keep_whole(shown, bytes);
        return text + ")";
    }
    return stream_text(bytes, !shown_cut(bytes));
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
    if (const auto chosen = cli_from_build(); chosen && !same_file(*chosen, cli_build_path)) {
        text += "note: VOR_EXE names " + *chosen + ", not the vor this suite was built for, " +
                std::string(cli_build_path) + "\n";
    }
    text += "command line: " + command.command_line() + "\n";
    text += "environment overrides:\n";
    for (const auto& [name, value] : command.overrides()) text += "    " + name + "=" + value + "\n";
    ShownRuns& shown = shown_runs();
    ++shown.runs;
    std::string home;
    for (const auto& [name, value] : command.overrides()) {
        if (name == "HOME") home = value;
    }
    if (!home.empty()) text += "sandbox home: " + home + "\n";
    const std::optional<std::string>& input = command.stdin_content();
    text += shown_stream("stdin", input ? std::string_view(*input) : std::string_view());
    shown.streams.reserve(shown.streams.size() + 2);
    for (const std::string_view name : {"stdout", "stderr"}) {
        shown.streams.push_back({nullptr, 0, name, false, home, shown.runs});
    }
    std::cout << text;
}

void show_outcome(const support::Output& output) {
    // The two records show_request made for this run.
    ShownRuns& runs = shown_runs();
    for (ShownStream& shown : runs.streams) {
        if (shown.run != runs.runs || shown.data != nullptr) continue;
        const support::Bytes& bytes = shown.name == "stdout" ? output.out : output.err;
        shown.data = bytes.data();
        shown.size = bytes.size();
        shown.cut = shown_cut(bytes);
    }
    std::string text = "status: " + support::describe(output.status) +
                       (output.timed_out && !output.exited_after ? ", ended by VOR_TIMEOUT" : "") + "\n";
    if (output.exited_after && (output.output_held || !output.leftovers.empty())) {
        text += "vor exited after " + seconds_text(*output.exited_after) +
                (output.output_held ? "; what it started still held its output, and was ended" : "") + "\n";
    }
    if (!output.leftovers.empty()) text += "left running and ended: " + listed(output.leftovers) + "\n";
    if (!output.unended.empty()) text += "would not end: " + listed(output.unended) + "\n";
    if (output.cut_after_exit) {
        text += "what vor started wrote more after vor exited than is kept (4 MiB a stream), and was ended then\n";
    }
    if (output.terminal_stop != support::TerminalStop::none)
        text += "vor was stopped for using the terminal, and was ended\n";
    if (!output.unreached.empty()) text += group_only_note(output.unreached);
    std::cout << (text + shown_stream("stdout", output.out) + shown_stream("stderr", output.err));
}

// What a message of a start the system refused for the program's format adds.
constexpr std::string_view start_through_hint =
    "; set VOR_TARGET_RUNNER to the command that runs it (an emulator: \"qemu-aarch64 -L /usr/aarch64-linux-gnu\", "
    "wine; in a cross build, CTest's tests use CMAKE_CROSSCOMPILING_EMULATOR unless "
    "NEW_ALARM_INTAKE_VOR_TARGET_RUNNER says otherwise)";

// Warns of, or with VOR_LEFTOVERS=fail fails on, what vor left running after
// it exited by itself; a run that was ended ended all of it anyway.
void judge_leftovers(const support::Output& output) {
    // Where only vor's group can be ended, what left it cannot be ruled out.
    if (output.exited_after && !output.unreached.empty() && checked(read_leftovers_fail())) {
        testkit::fail("what vor left running cannot be ruled out: only its process group can be ended here, " +
                      output.unreached + " (VOR_LEFTOVERS=fail)");
    }
    if (!output.exited_after || output.leftovers.empty()) return;
    std::string message = "vor left " + counted(output.leftovers) + " running after it exited";
    if (output.output_held) message += ", holding its output open";
    message += ", and the suite ended it: " + listed(output.leftovers);
    if (checked(read_leftovers_fail())) {
        testkit::fail(message + " (VOR_LEFTOVERS=fail)");
    }
    testkit::warn(message + " (set VOR_LEFTOVERS=fail to fail the test instead)");
}

// How the header names where the CLI came from.
std::string source_text(const FoundCli& cli) {
    switch (cli.source) {
        case Source::vor_exe: {
            const std::string given = *cli_from_build();
            const std::string note = relative_note(given);
            return note.empty() ? "VOR_EXE" : "VOR_EXE=" + given + ", " + note;
        }
        case Source::build:
            return "where the build put it";
        case Source::beside_suite:
            break;
    }
    return "found beside this suite";
}

}  // namespace

const std::string_view settings_help =
    "    VOR_EXE             the vor to run (default: the one this suite was built for)\n"
    "    VOR_TARGET_RUNNER   run vor through this command, split at spaces outside double\n"
    "                        quotes (an emulator)\n"
    "    VOR_TIMEOUT         seconds a vor run may take before it is ended and its test\n"
    "                        fails (default: no limit)\n"
    "    VOR_OUTPUT_GRACE    seconds vor's output is still read after vor exited, before\n"
    "                        what vor started and left holding it is ended (default: 1)\n"
    "    VOR_LEFTOVERS       warn (default) or fail: what a process that vor left running\n"
    "                        does to its test; either way the process is ended\n"
    "    --fail-on-leftovers the same as VOR_LEFTOVERS=fail\n"
    "    VOR_HOME_LEFTOVERS  warn (default) or fail: what a sandbox home that cannot be\n"
    "                        removed does to its test; either way it is named\n";

void remember_build(std::string_view built_for, std::string_view run_path) {
    cli_build_path = built_for;
    build_run_path = run_path;
}

std::string_view build_time_cli_path() {
    return cli_build_path;
}

void remember_started_as(std::string_view argv0) {
    started_as = argv0;
}

support::Command cli_command() {
    const auto cli = cli_path();
    if (!cli) testkit::fail(no_cli_message());
    const std::vector<std::string> runner = target_runner_words();
    if (runner.empty()) return support::Command(*cli);
    if (const std::string problem = interpreter_runner_problem(runner); !problem.empty()) testkit::fail(problem);
    // The runner's first word is typed as a command is, so a bare name is
    // looked for on PATH; the CLI's own path never is.
    const auto program = find_runner(runner.front());
    if (!program) testkit::fail(runner_not_found(runner.front()));
    support::Command command(*program);
    for (std::size_t i = 1; i < runner.size(); ++i) command.arg(runner[i]);
    command.arg(support::path_to_utf8(*cli));
    return command;
}

std::optional<std::string> preflight() {
    auto limit = read_time_limit();
    if (auto* problem = std::get_if<std::string>(&limit)) return std::move(*problem);
    auto grace = read_output_grace();
    if (auto* problem = std::get_if<std::string>(&grace)) return std::move(*problem);
    auto leftovers = read_leftovers_fail();
    if (auto* problem = std::get_if<std::string>(&leftovers)) return std::move(*problem);
    auto home_leftovers = read_home_leftovers_fail();
    if (auto* problem = std::get_if<std::string>(&home_leftovers)) return std::move(*problem);
    if (std::string problem = interpreter_runner_problem(target_runner_words()); !problem.empty()) return problem;
    if (const auto from_build = cli_from_build()) {
        const fs::path path = support::path_from_utf8(*from_build);
        const std::string note = relative_note(*from_build);
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (!fs::exists(status)) {
            return "VOR_EXE names \"" + *from_build + "\", which does not exist" +
                   (error && error != std::errc::no_such_file_or_directory
                        ? " or cannot be read: " + support::error_text(error)
                        : std::string()) +
                   (note.empty() ? std::string() : " (" + note + ")");
        }
        if (!fs::is_regular_file(status)) return "VOR_EXE names \"" + *from_build + "\", which is not a regular file";
        // Through a runner the CLI is the runner's argument, and may be a
        // file only the runner can start (a Windows program under Wine).
        if (target_runner_words().empty() && !support::is_runnable_file(path)) {
            return "VOR_EXE names \"" + *from_build +
                   "\", which this user may not run: it has no execute permission (chmod +x)";
        }
        return std::nullopt;
    }
    try {
        if (!find_cli()) return no_cli_message();
    } catch (const std::system_error& error) {
        return error.what();
    }
    return std::nullopt;
}

std::string report_header() {
    std::string text;
    try {
        if (const auto cli = find_cli()) {
            // A rooted path is shown as it was given, the way the failures
            // show it; only a relative one is completed.
            fs::path shown = cli->path;
            std::error_code error;
            if (!shown.has_root_directory()) shown = fs::absolute(shown, error).lexically_normal();
            text += "vor: " + support::path_to_utf8(error ? cli->path : shown) + " (" + source_text(*cli) + ")\n";
        } else {
            text += "vor: not found\n";
        }
    } catch (const std::system_error& error) {
        text += std::string("vor: ") + error.what() + "\n";
    }
    if (const std::string why = support::unreached_by_an_end(); !why.empty()) text += group_only_note(why);
    const std::vector<std::string> runner = target_runner_words();
    if (!runner.empty()) {
        const auto program = find_runner(runner.front());
        std::string words;
        for (std::size_t i = 1; i < runner.size(); ++i) words += " " + runner[i];
        text += program ? "target runner: " + support::path_to_utf8(*program) + words + " (VOR_TARGET_RUNNER)\n"
                        : "target runner: not found: " + runner_not_found(runner.front()) + "\n";
    }
    return text;
}

void note_markers_on_stdout(const support::Text& out, std::initializer_list<std::string_view> markers) {
    std::string text;
    for (const std::string_view marker : markers) {
        if (out.contains(marker)) {
            text += "note: " + std::string(marker) + " was found on stdout; the test looks for it on stderr\n";
        }
    }
    std::cout << text;
}

std::string with_streams(std::string message, std::initializer_list<Evidence> evidence) {
    for (const Evidence& e : evidence) {
        message += e.label;
        message += stream_reference(e.stream);
    }
    return message;
}

bool home_leftovers_fail() {
    return checked(read_home_leftovers_fail());
}

support::Output run_cli(support::Command& command) {
    const auto limit = cli_time_limit();
    if (limit) command.time_limit(*limit);
    command.output_grace(checked(read_output_grace()));
    show_request(command);
    support::Output output;
    try {
        output = command.run();
    } catch (const std::system_error& error) {
        std::string message = std::string("spawn vor: ") + error.what();
        if (error.code() == std::errc::executable_format_error) message += start_through_hint;
        testkit::fail(std::move(message));
    }
    show_outcome(output);
    // Where posix_spawn cannot report a failed start (an emulator's user
    // mode and valgrind run its child as a fork), a program the system
    // cannot run ends with 127 and says nothing.
    if (output.status.signal == 0 && output.status.code == 127 && output.out.empty() && output.err.empty() &&
        target_runner_words().empty()) {
        const auto cli = cli_path();
        if (const std::string format = cli ? support::program_format_of(*cli) : std::string(); !format.empty()) {
            testkit::fail("spawn vor: start " + support::path_to_utf8(*cli) + " (" + format +
                          "): it ended with exit code 127 and wrote nothing, as a start the system refused does "
                          "where it cannot be reported (under an emulator's user mode)" +
                          std::string(start_through_hint));
        }
    }
    if (!output.capture_problem.empty()) {
        // Memory ran out once already: the streams are not copied into the
        // message, whose start and end are shown above.
        testkit::fail("vor's output could not all be kept: " + output.capture_problem +
                      "; vor was ended (the streams' start and end are shown above)");
    }
    if (output.terminal_stop != support::TerminalStop::none) {
        testkit::fail(std::string("vor tried to ") +
                      (output.terminal_stop == support::TerminalStop::writing ? "write to" : "read from") +
                      " the terminal and was stopped for it; a test gives vor no terminal, so the suite ended it");
    }
    if (!output.unended.empty()) {
        std::string message = (output.exited_after ? "vor exited, but " : "vor was ended, but ") +
                              counted(output.unended) +
                              " of its run did not end once killed: " + listed(output.unended);
        testkit::fail(message);
    }
    if (output.timed_out) {
        const std::string limit_text = "VOR_TIMEOUT=" + *support::get_env("VOR_TIMEOUT") + " seconds";
        // vor itself may have been done long before: the blame goes to what
        // held its output.
        std::string message = output.exited_after ? "vor exited with " + support::describe(output.status) + " after " +
                                                        seconds_text(*output.exited_after) +
                                                        ", but what it started still held its output when " +
                                                        limit_text + " ran out, and was ended"
                                                  : "vor did not finish within " + limit_text + " and was ended";
        testkit::fail(with_streams(std::move(message), {{"; stdout=", output.out}, {" stderr=", output.err}}));
    }
    judge_leftovers(output);
    return output;
}

}  // namespace intake

// report.hpp: the console report, each piece in one write and then flushed, a
// test's output and failure written out without a copy. Writes only to its stream.

#include "testkit/report.hpp"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <string>

namespace testkit {
namespace {

constexpr std::size_t terse_line_width = 88;

void write(std::ostream& out, const std::string& text) {
    out << text;
    out.flush();
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Whole seconds read as the default does ("60 seconds"); a threshold shorter
// or finer than that is given in milliseconds rather than rounded away.
std::string describe_duration(std::chrono::milliseconds after) {
    if (after.count() % 1000 == 0) {
        return plural(static_cast<std::size_t>(after.count() / 1000), "second", "seconds");
    }
    return plural(static_cast<std::size_t>(after.count()), "millisecond", "milliseconds");
}

// One "---- NAME stdout ----" block per test with something to show, then the
// heading again with the names; without any block the heading comes once.
// A block is written straight from the result, in pieces, as a test's output
// and failure may each be hundreds of megabytes.
void write_section(std::ostream& out, std::string_view heading, std::span<const Result> results, Outcome outcome,
                   const Closing& closing) {
    std::string names;
    bool any_block = false;
    for (const Result& result : results) {
        if (result.outcome == outcome) {
            names += "    " + std::string(result.test->name) + "\n";
            any_block = any_block || !result.output.empty() || !result.failure.empty();
        }
    }
    if (names.empty()) {
        return;
    }
    std::string title = "\n";
    title.append(heading).append(":\n");
    if (!any_block) {
        write(out, title + names);
        return;
    }
    out << title << '\n';
    for (const Result& result : results) {
        if (result.outcome != outcome || (result.output.empty() && result.failure.empty())) {
            continue;
        }
        out << "---- " << result.test->name << " stdout ----\n" << result.output;
        if (result.failure.empty()) {
            out << (result.output.back() != '\n' ? "\n\n" : "\n");
            continue;
        }
        if (!result.output.empty() && result.output.back() != '\n') {
            out << '\n';
        }
        out << result.failure << (result.failure.back() != '\n' ? "\n" : "")
            << "rerun just this test, keeping its temporary files: "
            << rerun_command(closing.shell, closing.program, closing.settings, result.test->name) << "\n\n";
    }
    write(out, title.substr(1) + names);
}

std::string verdict(Outcome outcome) {
    switch (outcome) {
        case Outcome::passed:
            return "ok";
        case Outcome::failed:
            return "FAILED";
        case Outcome::ignored:
            break;
    }
    return "ignored";
}

char terse_mark(Outcome outcome) {
    switch (outcome) {
        case Outcome::passed:
            return '.';
        case Outcome::failed:
            return 'F';
        case Outcome::ignored:
            break;
    }
    return 'i';
}

// `text` between the ANSI sequences for the outcome's colour and the reset.
std::string painted(const std::string& text, Outcome outcome, bool color) {
    if (!color) {
        return text;
    }
    const char* const start = outcome == Outcome::passed   ? "\x1b[32m"
                              : outcome == Outcome::failed ? "\x1b[31m"
                                                           : "\x1b[33m";
    return start + text + "\x1b[0m";
}

}  // namespace

std::string seconds_text(std::chrono::duration<double> elapsed, int decimals) {
    // Room for any double in fixed notation: a sign, 309 digits, the point
    // and the decimals. to_chars, unlike printf, ignores the locale a test
    // may have set.
    char text[std::numeric_limits<double>::max_exponent10 + 3 + 9];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, elapsed.count(), std::chars_format::fixed, decimals);
    if (error != std::errc{}) throw std::invalid_argument("seconds_text: more decimals than it makes room for");
    return std::string(text, end);
}

void report_list(std::ostream& out, std::span<const Test* const> tests) {
    std::string text;
    for (const Test* test : tests) {
        text += std::string(test->name) + ": test\n";
    }
    write(out, text);
}

void report_header(std::ostream& out, std::string_view lines) {
    // Appended rather than "\n" + std::string(lines), which GCC 12 at -O3
    // takes for an overlapping copy (-Wrestrict, GCC bug 105329).
    std::string text = "\n";
    text.append(lines);
    write(out, text);
}

void report_running(std::ostream& out, std::size_t count) {
    write(out, "\nrunning " + plural(count, "test", "tests") + "\n");
}

void ProgressReport::result(const Result& result) {
    if (style_.format == Format::terse) {
        std::string mark = painted(std::string(1, terse_mark(result.outcome)), result.outcome, style_.color);
        if (++column_ == terse_line_width) {
            mark += '\n';
            column_ = 0;
        }
        write(out_, mark);
        return;
    }
    std::string line = "test " + std::string(result.test->name) + " ... " +
                       painted(verdict(result.outcome), result.outcome, style_.color);
    if (result.outcome == Outcome::ignored && !result.test->ignore_reason.empty()) {
        line += ", " + std::string(result.test->ignore_reason);
    }
    if (style_.report_time && result.outcome != Outcome::ignored) {
        line += " <" + seconds_text(result.duration, 3) + "s>";
    }
    line += "\n";
    for (const std::string& warning : result.warnings) {
        line += "warning: " + std::string(result.test->name) + ": " + warning + "\n";
    }
    write(out_, line);
}

void ProgressReport::slow(const Test& test, std::chrono::milliseconds after) {
    const std::string notice =
        "test " + std::string(test.name) + " has been running for over " + describe_duration(after) + "\n";
    write(out_, column_ > 0 ? "\n" + notice : notice);
    column_ = 0;
}

void ProgressReport::finish() {
    if (column_ > 0) {
        write(out_, "\n");
        column_ = 0;
    }
}

void report_summary(std::ostream& out, std::span<const Result> results, const Closing& closing) {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    for (const Result& result : results) {
        passed += result.outcome == Outcome::passed ? 1 : 0;
        failed += result.outcome == Outcome::failed ? 1 : 0;
        ignored += result.outcome == Outcome::ignored ? 1 : 0;
    }
    if (closing.show_output) {
        write_section(out, "successes", results, Outcome::passed, closing);
    }
    write_section(out, "failures", results, Outcome::failed, closing);
    const Outcome verdict_outcome = failed == 0 && closing.passed ? Outcome::passed : Outcome::failed;
    write(out, "\ntest result: " + painted(verdict(verdict_outcome), verdict_outcome, closing.color) + ". " +
                   std::to_string(passed) + " passed; " + std::to_string(failed) + " failed; " +
                   std::to_string(ignored) + " ignored; 0 measured; " + std::to_string(closing.filtered_out) +
                   " filtered out; finished in " + seconds_text(closing.elapsed, 2) + "s\n\n");
}

}  // namespace testkit

// junit.hpp: XML escaping of any bytes and the JUnit document, written a piece
// at a time. Pure: writes only to the stream it is given.

#include "testkit/junit.hpp"

#include "testkit/report.hpp"

#include "support/utf8.hpp"

#include <algorithm>
#include <sstream>

namespace testkit {
namespace {

// XML 1.0 has no way to hold these, not even as a character reference.
bool forbidden_in_xml(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF;
}

// Appends the escape of the front of `bytes` to `text`, taking it off
// `bytes`, until `text` holds `limit` bytes or `bytes` is used up.
void escape_some(std::string& text, std::string_view& bytes, bool attribute, std::size_t limit) {
    while (!bytes.empty() && text.size() < limit) {
        const support::Utf8Sequence sequence = support::decode_front(bytes);
        const char32_t c = sequence.code_point;
        if (!sequence.valid) {
            text += support::replacement_character;
        } else if (c == '&') {
            text += "&amp;";
        } else if (c == '<') {
            text += "&lt;";
        } else if (c == '>') {
            // Always escaped, so that "]]>" never appears in character data.
            text += "&gt;";
        } else if (c == '"') {
            text += "&quot;";
        } else if (c == '\r') {
            // A parser turns a literal CR into LF; the reference survives.
            text += "&#13;";
        } else if (attribute && c == '\t') {
            text += "&#9;";
        } else if (attribute && c == '\n') {
            // A parser turns literal whitespace in an attribute into spaces.
            text += "&#10;";
        } else if (forbidden_in_xml(c)) {
            text += support::visible_escape(c);
        } else {
            text += bytes.substr(0, sequence.length);
        }
        bytes.remove_prefix(sequence.length);
    }
}

// Escapes `bytes` as xml_escape does, a part at a time: a failure message or
// an output may be hundreds of megabytes, and is never copied whole.
void write_escaped(std::ostream& out, std::string_view bytes, bool attribute) {
    constexpr std::size_t part = std::size_t{1} << 20;
    std::string text;
    text.reserve(std::min(bytes.size(), part) + 16);
    while (!bytes.empty()) {
        text.clear();
        escape_some(text, bytes, attribute, part);
        out << text;
    }
}

void write_attribute(std::ostream& out, std::string_view name, std::string_view value) {
    out << ' ' << name << "=\"";
    write_escaped(out, value, true);
    out << '"';
}

void write_testcase(std::ostream& out, std::string_view suite, const Result& result) {
    out << "  <testcase";
    write_attribute(out, "name", result.test->name);
    write_attribute(out, "classname", suite);
    write_attribute(out, "time", seconds_text(result.duration, 3));
    const bool failed = result.outcome == Outcome::failed;
    const bool ignored = result.outcome == Outcome::ignored;
    if (!failed && !ignored && result.output.empty()) {
        out << "/>\n";
        return;
    }
    out << ">\n";
    if (ignored) {
        out << "    <skipped";
        if (!result.test->ignore_reason.empty()) {
            write_attribute(out, "message", result.test->ignore_reason);
        }
        out << "/>\n";
    }
    if (failed) {
        out << "    <failure";
        write_attribute(out, "message", result.failure);
        out << '>';
        write_escaped(out, result.failure, false);
        out << "</failure>\n";
    }
    if (!result.output.empty()) {
        out << "    <system-out>";
        write_escaped(out, result.output, false);
        out << "</system-out>\n";
    }
    out << "  </testcase>\n";
}

}  // namespace

std::string xml_escape(std::string_view bytes, bool attribute) {
    std::string text;
    text.reserve(bytes.size());
    escape_some(text, bytes, attribute, std::string::npos);
    return text;
}

void write_junit(std::ostream& out, std::string_view suite, std::span<const Result> results,
                 std::chrono::duration<double> elapsed) {
    std::size_t failures = 0;
    std::size_t skipped = 0;
    for (const Result& result : results) {
        failures += result.outcome == Outcome::failed ? 1 : 0;
        skipped += result.outcome == Outcome::ignored ? 1 : 0;
    }
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite";
    write_attribute(out, "name", suite);
    write_attribute(out, "tests", std::to_string(results.size()));
    write_attribute(out, "failures", std::to_string(failures));
    write_attribute(out, "errors", "0");
    write_attribute(out, "skipped", std::to_string(skipped));
    write_attribute(out, "time", seconds_text(elapsed, 3));
    out << ">\n";
    for (const Result& result : results) {
        write_testcase(out, suite, result);
    }
    out << "</testsuite>\n";
}

std::string junit_report(std::string_view suite, std::span<const Result> results,
                         std::chrono::duration<double> elapsed) {
    std::ostringstream out;
    write_junit(out, suite, results, elapsed);
    return std::move(out).str();
}

}  // namespace testkit

#pragma once

// The JUnit XML report of a run's results. Pure: writes to a given stream.

#include "testkit/runner.hpp"

#include <chrono>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace testkit {

// `bytes` as XML 1.0 character data for element content or, with
// `attribute`, for a double-quoted attribute value: invalid UTF-8 becomes
// U+FFFD, characters XML 1.0 cannot hold become a visible "\u{HEX}", and
// & < > " CR (in attributes also tab and LF) become references. Pure.
std::string xml_escape(std::string_view bytes, bool attribute);

// Writes the JUnit XML document for one run of the test program `suite` to
// `out`: one testsuite with the counts and `elapsed`, one testcase per result
// in order, with <skipped/> for an ignored test, <failure> holding the
// failure message and <system-out> holding the captured output when there is
// any. Escapes a part at a time, so it holds no copy of a large message or
// output; a failed write shows only in the state of `out`.
void write_junit(std::ostream& out, std::string_view suite, std::span<const Result> results,
                 std::chrono::duration<double> elapsed);

// write_junit's document as a string. Pure.
std::string junit_report(std::string_view suite, std::span<const Result> results,
                         std::chrono::duration<double> elapsed);

}  // namespace testkit

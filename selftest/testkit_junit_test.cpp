// The JUnit report: escaping and the document as pure functions, then the
// file testkit_demo writes, parsed by python3's xml.dom.minidom, which
// refuses any document that is not well-formed XML 1.0.
#include "selftest/common/test_files.hpp"
#include "selftest/common/test_platform.hpp"
#include "selftest/common/testkit_demo_runs.hpp"
#include "testkit/junit.hpp"

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using demo_runs::Lines;
using demo_runs::run_demo;

const std::string fffd = "\xEF\xBF\xBD";

struct EscapeCase {
    std::string label;
    std::string bytes;
    std::string text;       // as element content
    std::string attribute;  // as an attribute value
};

EscapeCase same_in_both(std::string label, std::string bytes, std::string escaped) {
    return {std::move(label), std::move(bytes), escaped, escaped};
}

TEST(XmlEscape, TurnsAnyBytesIntoCharacterDataXmlCanHold) {
    const std::vector<EscapeCase> cases = {
        same_in_both("plain text", "plain text", "plain text"),
        same_in_both("empty", "", ""),
        same_in_both("markup", "a<b>&\"c\"'", "a&lt;b&gt;&amp;&quot;c&quot;'"),
        same_in_both("end of a CDATA section", "]]>", "]]&gt;"),
        {"whitespace", "a\tb\nc\rd", "a\tb\nc&#13;d", "a&#9;b&#10;c&#13;d"},
        same_in_both("control characters", "\x1b[31m\x01\x1f\x7f", "\\u{1b}[31m\\u{1}\\u{1f}\x7f"),
        same_in_both("NUL", std::string("a\0b", 3), "a\\u{0}b"),
        same_in_both("noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", "\\u{fffe}\\u{ffff}"),
        same_in_both("well-formed multi-byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD",
                     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"),
        same_in_both("bytes that start nothing", "\xFF\xFE\x80", fffd + fffd + fffd),
        same_in_both("sequence cut short", "\xE2\x82", fffd),
        same_in_both("sequence cut short by ASCII", "\xC3(", fffd + "("),
        same_in_both("four-byte sequence cut at the end", "x\xF0\x9F\x98", "x" + fffd),
        same_in_both("encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd),
        same_in_both("overlong form", "\xC0\xAF", fffd + fffd),
        same_in_both("above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd),
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(testkit::xml_escape(c.bytes, false), c.text);
        EXPECT_EQ(testkit::xml_escape(c.bytes, true), c.attribute);
    }
}

TEST(JunitReport, HoldsOneTestcasePerResultWithItsOutcome) {
    using testkit::Outcome;
    using Seconds = std::chrono::duration<double>;
    const testkit::Test passes{.name = "passes", .fn = nullptr};
    const testkit::Test fails{.name = "fails", .fn = nullptr};
    const testkit::Test waits{.name = "waits", .fn = nullptr, .ignored = true, .ignore_reason = "needs \"a\" network"};
    const testkit::Test skipped{.name = "skipped", .fn = nullptr, .ignored = true};
    const std::vector<testkit::Result> results = {
        {&passes, Outcome::passed, "", "", Seconds(0.25), false, {}, {}},
        {&fails, Outcome::failed, "said <hi>\n", "broke & stopped\nhere", Seconds(1.5), false, {}, {}},
        {&waits, Outcome::ignored, "", "", Seconds(0), false, {}, {}},
        {&skipped, Outcome::ignored, "", "", Seconds(0), false, {}, {}},
    };
    EXPECT_EQ(testkit::junit_report("my<suite>", results, Seconds(2.0625)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuite name=\"my&lt;suite&gt;\" tests=\"4\" failures=\"1\" errors=\"0\" skipped=\"2\" "
              "time=\"2.062\">\n"
              "  <testcase name=\"passes\" classname=\"my&lt;suite&gt;\" time=\"0.250\"/>\n"
              "  <testcase name=\"fails\" classname=\"my&lt;suite&gt;\" time=\"1.500\">\n"
              "    <failure message=\"broke &amp; stopped&#10;here\">broke &amp; stopped\nhere</failure>\n"
              "    <system-out>said &lt;hi&gt;\n</system-out>\n"
              "  </testcase>\n"
              "  <testcase name=\"waits\" classname=\"my&lt;suite&gt;\" time=\"0.000\">\n"
              "    <skipped message=\"needs &quot;a&quot; network\"/>\n"
              "  </testcase>\n"
              "  <testcase name=\"skipped\" classname=\"my&lt;suite&gt;\" time=\"0.000\">\n"
              "    <skipped/>\n"
              "  </testcase>\n"
              "</testsuite>\n");
}

TEST(JunitReport, EscapesAMessageLargerThanAPartAsItWouldEscapeItWhole) {
    using Seconds = std::chrono::duration<double>;
    const testkit::Test fails{.name = "fails", .fn = nullptr};
    // Multi-byte characters, an invalid byte and escapes of every length
    // fall across the points where large text is escaped in parts.
    std::string message;
    while (message.size() < 3 * (std::size_t{1} << 20)) message += "ab\xC3\xA9<\xFF\n\x01\xF0\x9F\x98\x80&";
    const std::vector<testkit::Result> results = {
        {&fails, testkit::Outcome::failed, message, message, Seconds(1), false, {}, {}},
    };
    EXPECT_TRUE(testkit::junit_report("s", results, Seconds(1)) ==
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<testsuite name=\"s\" tests=\"1\" failures=\"1\" errors=\"0\" skipped=\"0\" time=\"1.000\">\n"
                "  <testcase name=\"fails\" classname=\"s\" time=\"1.000\">\n"
                "    <failure message=\"" +
                    testkit::xml_escape(message, true) + "\">" + testkit::xml_escape(message, false) +
                    "</failure>\n"
                    "    <system-out>" +
                    testkit::xml_escape(message, false) +
                    "</system-out>\n"
                    "  </testcase>\n"
                    "</testsuite>\n");
}

// Parses the report named by argv[1] and prints, each ended by a NUL: the root
// element's name and the testsuite's name and counts, then for each
// testcase its name, classname, outcome, the message of its failure or
// skipped element, the failure's text and the system-out text. Exits
// non-zero on a document that is not well-formed or a time that is no
// number.
const char* const read_report = R"(
import sys
from xml.dom import minidom

def text(element):
    return "".join(node.data for node in element.childNodes if node.nodeType == node.TEXT_NODE)

suite = minidom.parse(sys.argv[1]).documentElement
fields = [suite.tagName] + [suite.getAttribute(name) for name in ("name", "tests", "failures", "errors", "skipped")]
times = [suite.getAttribute("time")]
for case in suite.getElementsByTagName("testcase"):
    failures = case.getElementsByTagName("failure")
    skipped = case.getElementsByTagName("skipped")
    out = case.getElementsByTagName("system-out")
    marker = failures or skipped
    fields += [case.getAttribute("name"), case.getAttribute("classname"),
               "failed" if failures else "skipped" if skipped else "passed",
               marker[0].getAttribute("message") if marker else "",
               text(failures[0]) if failures else "",
               text(out[0]) if out else ""]
    times.append(case.getAttribute("time"))
if any(float(time) < 0 for time in times):
    sys.exit(3)
sys.stdout.buffer.write("".join(field + "\0" for field in fields).encode("utf-8"))
)";

// What read_report prints for one testcase: a failure's message is both its
// attribute and its text; a skipped test's message is the ignore reason.
Lines testcase_fields(const std::string& name, const std::string& outcome, const std::string& message,
                      const std::string& output) {
    return {name, "testkit_demo", outcome, message, outcome == "failed" ? message : "", output};
}

Lines traced(const std::string& name, const std::string& outcome, const std::string& message = {},
             const std::string& middle = {}) {
    return testcase_fields(name, outcome, message, "start " + name + "\n" + middle + "end " + name + "\n");
}

TEST(JunitFile, ParsesAsXmlAndHoldsEveryResultWhateverTheTestsPrinted) {
    if (std::string_view(PYTHON3_PATH).empty()) {
        GTEST_SKIP() << "this build has no python3 to parse the report with";
    }
    const support::TempDir scratch = support::TempDir::create();
    const fs::path report = scratch.path() / "report.xml";
    const support::Output run = run_demo({"--junit", report.string()});
    EXPECT_EQ(run.status.code, 101u);
    EXPECT_NE(run.out.find("\ntest result: FAILED. 4 passed; 5 failed; 2 ignored;"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");

    const support::Output parsed =
        support::Command(PYTHON3_PATH).arg("-I").arg("-c").arg(read_report).arg(report.string()).run();
    ASSERT_EQ(parsed.status.code, 0u) << parsed.err << "\nthe report:\n" << read_file(report);

    // \x1b, \x01 and U+FFFF come back as visible escapes; each invalid UTF-8
    // subpart as one U+FFFD; CR, tab and the line breaks as they were.
    const std::string lambda_output = "<b>&amp;</b> ]]> \"quoted\"\ttab\r\n\\u{1b}[31mred\\u{1b}[0m \\u{1} bad " +
                                      fffd + fffd + " utf8 " + fffd + "( " + fffd + fffd + fffd + " \\u{ffff}\n";
    const std::string lambda_failure = "lambda <failed> & \"said\" ]]>\\u{1b}\\u{1} " + fffd + " end\nsecond line\r\n";
    const std::vector<Lines> expected_cases = {
        traced("alpha_passes", "passed"),
        traced("beta_fails", "failed", "beta failed on purpose", "beta to cout\nbeta to cerr\n"),
        traced("gamma_passes_loudly", "passed", {}, "gamma to cout\ngamma to cerr\ngamma to clog\n"),
        traced("delta_throws_std", "failed", "delta broke"),
        traced("epsilon_throws_int", "failed", "test threw an exception of unknown type"),
        traced("zeta_slow", "passed"),
        testcase_fields("eta_ignored", "skipped", "needs a network", {}),
        testcase_fields("theta_ignored", "skipped", {}, {}),
        traced("iota_expected_to_fail", "passed"),
        traced("kappa_expected_to_fail_but_passes", "failed", "test did not fail as expected"),
        traced("lambda_prints_markup", "failed", lambda_failure, lambda_output),
    };
    Lines expected = {"testsuite", "testkit_demo", "11", "5", "0", "2"};
    for (const Lines& fields : expected_cases) {
        expected.insert(expected.end(), fields.begin(), fields.end());
    }
    EXPECT_EQ(split_at_nul(parsed.out), expected);
    EXPECT_EQ(tree(scratch.path()), std::set<std::string>{"report.xml"});
}

TEST(JunitFile, ReplacesAnEarlierReportWhole) {
    const support::TempDir scratch = support::TempDir::create();
    const fs::path report = scratch.path() / "report.xml";
    support::write_file(report, "an earlier report");
    const support::Output run = run_demo({"--exact", "alpha_passes", "--junit=" + report.string()});
    EXPECT_EQ(run.status.code, 0u) << run.err;
    const std::string written = read_file(report);
    EXPECT_TRUE(
        written.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"testkit_demo\" "
                            "tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\""))
        << written;
    EXPECT_NE(written.find("\n  <testcase name=\"alpha_passes\" classname=\"testkit_demo\" time=\""), std::string::npos)
        << written;
    EXPECT_TRUE(written.ends_with("</testsuite>\n")) << written;
    EXPECT_EQ(written.find("earlier"), std::string::npos) << written;
    EXPECT_EQ(tree(scratch.path()), std::set<std::string>{"report.xml"});
}

TEST(JunitFile, AReportPathBeyondAsciiNamesTheFileWritten) {
    // Neither name has a form in a Western ANSI code page, nor the folder in
    // an East Asian one: on Windows the runner must read its command line in
    // UTF-16 and make the path from UTF-8.
    for (const std::string name : {"\xE5\xA0\xB1\xE5\x91\x8A.xml", "j\xE2\x82\xAC\xC5\x93.xml"}) {
        SCOPED_TRACE(name);
        const support::TempDir scratch = support::TempDir::create();
        const fs::path folder = scratch.path() / support::path_from_utf8("r\xC3\xA9sultats");
        fs::create_directory(folder);
        const std::string report = support::path_to_utf8(folder / support::path_from_utf8(name));
        const support::Output run = run_demo({"--exact", "alpha_passes", "--junit", report});
        EXPECT_EQ(run.status.code, 0u) << run.err;
        EXPECT_EQ(tree(folder), std::set<std::string>{name});
        EXPECT_TRUE(read_file(folder / support::path_from_utf8(name)).ends_with("</testsuite>\n"));
    }
}

TEST(JunitFile, ADeviceIsWrittenAsADeviceAndNothingAppearsBesideIt) {
    // On Windows a device name is a device in any folder and with any
    // extension; the file beside it would be the device again, and the
    // rename over it fails.
    const support::TempDir scratch = support::TempDir::create();
    const std::vector<std::string> devices =
        built_for_windows
            ? std::vector<std::string>{"NUL", "nul.xml", (scratch.path() / "Nul.report.xml").string(), "\\\\.\\NUL"}
            : std::vector<std::string>{"/dev/null"};
    for (const std::string& device : devices) {
        SCOPED_TRACE(device);
        const support::Output run = run_demo({"--exact", "alpha_passes", "--junit", device});
        EXPECT_EQ(run.status.code, 0u) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.view().find("test result: ok. 1 passed;"), std::string::npos) << run.out;
        EXPECT_EQ(tree(scratch.path()), std::set<std::string>{});
    }
}

struct UnwritableCase {
    std::string label;
    std::string report;  // below a scratch folder that holds a folder "taken"
};

TEST(JunitFile, AReportThatCannotBeWrittenFailsBeforeAnyTestRunsAndNamesThePath) {
    const std::vector<UnwritableCase> cases = {
        {"folder missing", "no such folder/report.xml"},
        {"a folder in the way", "taken"},
    };
    for (const UnwritableCase& c : cases) {
        SCOPED_TRACE(c.label);
        const support::TempDir scratch = support::TempDir::create();
        fs::create_directory(scratch.path() / "taken");
        const std::string report = (scratch.path() / c.report).string();
        const support::Output run = run_demo({"--exact", "alpha_passes", "--junit", report});
        EXPECT_EQ(run.status.code, 101u);
        // Found out before the first test: nothing ran, so nothing was reported.
        EXPECT_EQ(run.out, "");
        const std::string message = "error: cannot write the JUnit report to \"" + report + "\": ";
        EXPECT_TRUE(run.err.starts_with(message)) << run.err;
        EXPECT_TRUE(run.err.size() > message.size() + 1 && run.err.ends_with("\n")) << run.err;
        // No temporary file is left beside the report.
        EXPECT_EQ(tree(scratch.path()), std::set<std::string>{"taken/"});
    }
}

}  // namespace

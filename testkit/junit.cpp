#include "testkit/junit.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <fstream>
#include <new>
#include <random>
#include <sstream>

namespace testkit {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The code point at the front of `bytes` and its length in bytes. When the
// bytes there are not well-formed UTF-8, `valid` is false and `length` is the
// maximal subpart to replace by one U+FFFD: the longest prefix that could
// still have begun a well-formed sequence, at least one byte. That is the
// replacement Python's bytes.decode("utf-8", "replace") makes too.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};

Decoded decode_front(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t need = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        value = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : low;    // no overlong forms
        high = lead == 0xED ? 0x9F : high;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : low;    // no overlong forms
        high = lead == 0xF4 ? 0x8F : high;  // nothing above U+10FFFF
    } else {
        return {};
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i == bytes.size() || byte(i) < (i == 1 ? low : 0x80) || byte(i) > (i == 1 ? high : 0xBF)) {
            return {0, i, false};
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, need, true};
}

// XML 1.0 has no way to hold these, not even as a character reference.
bool forbidden_in_xml(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF;
}

std::string visible_escape(char32_t c) {
    char digits[8];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long>(c), 16);
    return "\\u{" + std::string(digits, error == std::errc{} ? end : digits) + "}";
}

// Appends the escape of the front of `bytes` to `text`, taking it off
// `bytes`, until `text` holds `limit` bytes or `bytes` is used up.
void escape_some(std::string& text, std::string_view& bytes, bool attribute, std::size_t limit) {
    while (!bytes.empty() && text.size() < limit) {
        const Decoded decoded = decode_front(bytes);
        const char32_t c = decoded.code_point;
        if (!decoded.valid) {
            text += replacement;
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
            text += visible_escape(c);
        } else {
            text += bytes.substr(0, decoded.length);
        }
        bytes.remove_prefix(decoded.length);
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

// to_chars, unlike printf, ignores the locale a test may have set.
std::string seconds(std::chrono::duration<double> elapsed) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, elapsed.count(), std::chars_format::fixed, 3);
    return error == std::errc{} ? std::string(text, end) : std::string("0");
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
    write_attribute(out, "time", seconds(result.duration));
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

std::error_code last_error() {
    return errno != 0 ? std::error_code(errno, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

std::error_code write_new_file(const fs::path& path, const std::function<void(std::ostream&)>& write) {
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return last_error();
    }
    write(file);
    file.close();
    return file ? std::error_code() : last_error();
}

// Random, so that two programs writing the same report never share a
// temporary file.
std::string temporary_suffix() {
    constexpr std::string_view chars = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
    std::string suffix = ".";
    for (int i = 0; i < 8; ++i) {
        suffix += chars[pick(source)];
    }
    return suffix + ".tmp";
}

// What `f` returns, or the error it throws as a code.
template <class F>
std::error_code as_error_code(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    } catch (const std::system_error& error) {
        return error.code();
    } catch (const std::exception&) {
        return std::make_error_code(std::errc::io_error);
    }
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
    write_attribute(out, "time", seconds(elapsed));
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

std::error_code write_file_replacing(const fs::path& path, std::string_view contents) noexcept {
    return write_file_replacing(path, [contents](std::ostream& out) {
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    });
}

std::error_code write_file_replacing(const fs::path& path, const std::function<void(std::ostream&)>& write) noexcept {
    return as_error_code([&] {
        fs::path temporary = path;
        temporary += temporary_suffix();
        std::error_code error = write_new_file(temporary, write);
        if (!error) {
            fs::rename(temporary, path, error);
        }
        if (error) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
        }
        return error;
    });
}

std::error_code check_replaceable(const fs::path& path) noexcept {
    return as_error_code([&] {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            return std::make_error_code(std::errc::is_a_directory);
        }
        fs::path temporary = path;
        temporary += temporary_suffix();
        error = write_new_file(temporary, [](std::ostream&) {});
        if (!error) {
            fs::remove(temporary, error);
        }
        return error;
    });
}

}  // namespace testkit

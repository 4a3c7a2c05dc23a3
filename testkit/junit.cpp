#include "testkit/junit.hpp"

#include <cerrno>
#include <charconv>
#include <exception>
#include <fstream>
#include <new>
#include <random>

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

// to_chars, unlike printf, ignores the locale a test may have set.
std::string seconds(std::chrono::duration<double> elapsed) {
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, elapsed.count(), std::chars_format::fixed, 3);
    return error == std::errc{} ? std::string(text, end) : std::string("0");
}

std::string attribute(std::string_view name, std::string_view value) {
    std::string text = " ";
    text += name;
    text += "=\"";
    text += xml_escape(value, true);
    text += '"';
    return text;
}

std::string testcase(std::string_view suite, const Result& result) {
    std::string children;
    if (result.outcome == Outcome::ignored) {
        const std::string_view reason = result.test->ignore_reason;
        children += "    <skipped" + (reason.empty() ? std::string() : attribute("message", reason)) + "/>\n";
    }
    if (result.outcome == Outcome::failed) {
        children += "    <failure" + attribute("message", result.failure) + ">" + xml_escape(result.failure, false) +
                    "</failure>\n";
    }
    if (!result.output.empty()) {
        children += "    <system-out>" + xml_escape(result.output, false) + "</system-out>\n";
    }
    const std::string open = "  <testcase" + attribute("name", result.test->name) + attribute("classname", suite) +
                             attribute("time", seconds(result.duration));
    return children.empty() ? open + "/>\n" : open + ">\n" + children + "  </testcase>\n";
}

std::error_code last_error() {
    return errno != 0 ? std::error_code(errno, std::generic_category())
                      : std::make_error_code(std::errc::io_error);
}

std::error_code write_new_file(const fs::path& path, std::string_view contents) {
    errno = 0;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return last_error();
    }
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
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

}  // namespace

std::string xml_escape(std::string_view bytes, bool attribute) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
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
    return text;
}

std::string junit_report(std::string_view suite, std::span<const Result> results,
                         std::chrono::duration<double> elapsed) {
    std::size_t failures = 0;
    std::size_t skipped = 0;
    std::string cases;
    for (const Result& result : results) {
        failures += result.outcome == Outcome::failed ? 1 : 0;
        skipped += result.outcome == Outcome::ignored ? 1 : 0;
        cases += testcase(suite, result);
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite" + attribute("name", suite) +
           attribute("tests", std::to_string(results.size())) + attribute("failures", std::to_string(failures)) +
           attribute("errors", "0") + attribute("skipped", std::to_string(skipped)) +
           attribute("time", seconds(elapsed)) + ">\n" + cases + "</testsuite>\n";
}

std::error_code write_file_replacing(const fs::path& path, std::string_view contents) noexcept {
    try {
        fs::path temporary = path;
        temporary += temporary_suffix();
        std::error_code error = write_new_file(temporary, contents);
        if (!error) {
            fs::rename(temporary, path, error);
        }
        if (error) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
        }
        return error;
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    } catch (const std::system_error& error) {
        return error.code();
    } catch (const std::exception&) {
        return std::make_error_code(std::errc::io_error);
    }
}

std::error_code check_replaceable(const fs::path& path) noexcept {
    try {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            return std::make_error_code(std::errc::is_a_directory);
        }
        fs::path temporary = path;
        temporary += temporary_suffix();
        error = write_new_file(temporary, {});
        if (!error) {
            fs::remove(temporary, error);
        }
        return error;
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    } catch (const std::system_error& error) {
        return error.code();
    } catch (const std::exception&) {
        return std::make_error_code(std::errc::io_error);
    }
}

}  // namespace testkit

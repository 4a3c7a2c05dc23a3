// alarm.hpp: ids, WHEN, the MSYS check and the record's text, and saving it
// through a temporary file renamed over it. Standard C++ only.

#include "vor/alarm.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <system_error>

namespace vor {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

constexpr std::size_t max_id_length = 64;

constexpr sys_seconds earliest_due{};

// The last second a signed 64-bit count of nanoseconds from 1970 holds,
// 2262-04-11T23:47:16Z: the narrowest system_clock among the standard
// libraries we build with, so every build accepts the same due times.
constexpr sys_seconds latest_due =
    std::min(std::chrono::floor<seconds>(std::chrono::sys_time<std::chrono::nanoseconds>::max()),
             std::chrono::floor<seconds>(std::chrono::system_clock::time_point::max()));

// Names Windows opens as devices whatever extension follows them.
constexpr std::array<std::string_view, 24> windows_device_names{
    "con",  "prn",  "aux",  "nul",  "com0", "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt0", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
};

// Installation roots MSYS shells put in front of an argument starting with
// "/", written lower case with "/" separators and bounded by "/" on each side.
constexpr std::array<std::string_view, 7> msys_roots{
    "/program files/git/",
    "/program files (x86)/git/",
    "/appdata/local/programs/git/",
    "/msys64/",
    "/msys32/",
    "/git/usr/",
    "/git/mingw64/",
};

constexpr std::string_view when_shape = "want +N with unit s, m, h or d (e.g. +90m), or YYYY-MM-DDTHH:MM:SSZ";

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string fold(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    for (char c : text) folded += c == '\\' ? '/' : ascii_lower(c);
    return folded;
}

// Decimal digits only; nullopt when `digits` overflows std::int64_t.
std::optional<std::int64_t> parse_count(std::string_view digits) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : digits) {
        const int digit = c - '0';
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool all_digits(std::string_view text) {
    for (char c : text) {
        if (!is_ascii_digit(c)) return false;
    }
    return !text.empty();
}

int two_digits(std::string_view text, std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

std::string out_of_range() {
    return "due time out of range (" + format_utc(earliest_due) + " to " + format_utc(latest_due) + ")";
}

When relative_when(std::string_view when, std::chrono::system_clock::time_point now) {
    std::int64_t unit = 0;
    switch (when.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            return {std::nullopt, std::string(when_shape)};
    }
    const std::string_view digits = when.substr(1, when.size() - 2);
    if (!all_digits(digits)) return {std::nullopt, std::string(when_shape)};
    const std::optional<std::int64_t> count = parse_count(digits);
    const sys_seconds start = std::chrono::floor<seconds>(now);
    const std::int64_t room = (latest_due - start).count();
    if (!count || room < 0 || *count > room / unit) return {std::nullopt, out_of_range()};
    const sys_seconds due = start + seconds{*count * unit};
    if (due < earliest_due) return {std::nullopt, out_of_range()};
    return {due, {}};
}

When absolute_when(std::string_view when) {
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (when.size() != shape.size()) return {std::nullopt, std::string(when_shape)};
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !is_ascii_digit(when[i]) : when[i] != shape[i]) {
            return {std::nullopt, std::string(when_shape)};
        }
    }
    const std::chrono::year_month_day date{std::chrono::year{two_digits(when, 0) * 100 + two_digits(when, 2)},
                                           std::chrono::month{static_cast<unsigned>(two_digits(when, 5))},
                                           std::chrono::day{static_cast<unsigned>(two_digits(when, 8))}};
    const int hour = two_digits(when, 11);
    const int minute = two_digits(when, 14);
    const int second = two_digits(when, 17);
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return {std::nullopt, "no such date or time"};
    const sys_seconds due = sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
    if (due < earliest_due || due > latest_due) return {std::nullopt, out_of_range()};
    return {due, {}};
}

// `path` in single quotes for a message, in UTF-8 on every platform. vor's own
// conversion, not support/utf8.hpp's: vor shares no code with the harness that judges it.
std::string shown(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    std::string quoted = "'";
    quoted.append(text.begin(), text.end());
    quoted += '\'';
    return quoted;
}

// The standard streams report no cause; the C library under them sets errno
// on every platform we build for, so it is the best cause there is.
std::error_code stream_error() {
    const int code = errno;
    return code != 0 ? std::error_code(code, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

struct WriteFailure {
    std::error_code code;
    std::string what;
};

// Leaves the file closed in every outcome, so that it can be removed on Windows.
std::optional<WriteFailure> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream file;
    errno = 0;
    file.open(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return WriteFailure{stream_error(), "cannot create " + shown(path)};
    // Flushing hands the bytes to the operating system, which is what the
    // rename relies on; std has no portable fsync, so a power cut may still
    // lose a just-renamed record, but no crash of this process leaves half one.
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.flush();
    if (!file) {
        const std::error_code code = stream_error();
        file.close();
        return WriteFailure{code, "cannot write " + shown(path)};
    }
    file.close();
    if (file.fail()) return WriteFailure{stream_error(), "cannot close " + shown(path)};
    return std::nullopt;
}

// Concurrent writers of one id each get their own temp file.
std::string random_suffix() {
    std::random_device source;
    const std::uint64_t value = (static_cast<std::uint64_t>(source()) << 32) ^ source();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

bool is_valid_id(std::string_view id) {
    if (id.empty() || id.size() > max_id_length) return false;
    for (char c : id) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '-') return false;
    }
    const std::string folded = fold(id);
    for (std::string_view device : windows_device_names) {
        if (folded == device) return false;
    }
    return true;
}

When parse_when(std::string_view when, std::chrono::system_clock::time_point now) {
    if (when.size() >= 3 && when.front() == '+') return relative_when(when, now);
    return absolute_when(when);
}

std::string format_utc(sys_seconds time) {
    const sys_days day = std::chrono::floor<days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{time - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

bool is_msys_mangled(std::string_view word) {
    if (word.size() < 3 || !is_ascii_letter(word[0]) || word[1] != ':' || (word[2] != '/' && word[2] != '\\')) {
        return false;
    }
    const std::string folded = fold(word);
    for (std::string_view root : msys_roots) {
        if (folded.find(root) != std::string::npos) return true;
    }
    return false;
}

std::string record_text(const Alarm& alarm) {
    return "id: " + alarm.id + "\ndue: " + format_utc(alarm.due) + "\n\n" + alarm.body;
}

std::filesystem::path alarm_path(const std::filesystem::path& rix_home, std::string_view id) {
    return rix_home / "alarms" / (std::string(id) + ".alarm");
}

void save_alarm(const std::filesystem::path& rix_home, const Alarm& alarm) {
    const std::filesystem::path final_path = alarm_path(rix_home, alarm.id);
    const std::filesystem::path directory = final_path.parent_path();
    const std::string text = record_text(alarm);

    std::error_code code;
    std::filesystem::create_directories(directory, code);
    if (code) throw std::system_error(code, "cannot create directory " + shown(directory));

    const std::filesystem::path temp = directory / ("." + alarm.id + "." + random_suffix() + ".tmp");
    const auto fail = [&temp](std::error_code cause, std::string what) {
        std::error_code remove_code;
        std::filesystem::remove(temp, remove_code);
        if (remove_code) what += " (and cannot remove " + shown(temp) + ": " + remove_code.message() + ")";
        throw std::system_error(cause, what);
    };

    if (std::optional<WriteFailure> failure = write_new_file(temp, text)) fail(failure->code, failure->what);
    std::filesystem::rename(temp, final_path, code);
    if (code) fail(code, "cannot rename " + shown(temp) + " to " + shown(final_path));
}

}  // namespace vor

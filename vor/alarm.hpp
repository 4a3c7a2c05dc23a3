#pragma once

// The rules of a new alarm (ids, WHEN, the MSYS check, the record's text)
// and saving its record durably under RIX_HOME.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vor {

// The largest body an alarm may carry, in bytes.
inline constexpr std::size_t max_body_bytes = 65536;

// True when `id` is 1 to 64 characters of [A-Za-z0-9_-] and not a Windows
// device name (CON, NUL, COM1, ...), so "<id>.alarm" is a plain file name in
// one directory on every system.
bool is_valid_id(std::string_view id);

// What parse_when made of a WHEN: `due` when it was accepted, else a `problem`
// saying why not.
struct When {
    std::optional<std::chrono::sys_seconds> due;
    std::string problem;
};

// Reads "+N" with unit s, m, h or d, counted from `now` cut to whole seconds,
// or an absolute "YYYY-MM-DDTHH:MM:SSZ". Refuses other text and due times
// outside 1970-01-01T00:00:00Z..2262-04-11T23:47:16Z. Throws only std::bad_alloc.
When parse_when(std::string_view when, std::chrono::system_clock::time_point now);

// "YYYY-MM-DDTHH:MM:SSZ" for a time parse_when can return.
std::string format_utc(std::chrono::sys_seconds time);

// True when `word` looks like an argument that an MSYS shell (Git for Windows,
// MSYS2) rewrote from "/..." into a path under its installation root: a drive
// letter, ":/" or ":\", and a known root such as "Program Files/Git/" after it.
bool is_msys_mangled(std::string_view word);

// One alarm to record.
struct Alarm {
    std::string id;
    std::chrono::sys_seconds due;
    std::string body;
};

// The record: "id: <id>\ndue: <YYYY-MM-DDTHH:MM:SSZ>\n\n" and then the body
// bytes unchanged, with nothing added after them.
std::string record_text(const Alarm& alarm);

// Where the alarm `id` lives: `rix_home`/alarms/<id>.alarm.
std::filesystem::path alarm_path(const std::filesystem::path& rix_home, std::string_view id);

// Writes record_text(alarm) to alarm_path(rix_home, alarm.id) via ".<id>.<random>.tmp" beside it renamed
// over that name, creating directories: a crash never leaves half a record; a same-id alarm is replaced.
// Throws std::system_error naming the step and the path, after removing the temp file.
void save_alarm(const std::filesystem::path& rix_home, const Alarm& alarm);

}  // namespace vor

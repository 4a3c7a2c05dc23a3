#pragma once

// The command that runs one failed test again, written for a POSIX shell or
// PowerShell. Pure.

#include <span>
#include <string>
#include <string_view>

namespace testkit {

// The shells a rerun command is written for: sh, as POSIX systems have it,
// and PowerShell, the one Windows opens by default.
enum class Shell { posix, powershell };

// An environment variable a rerun command sets, as it was for the run.
struct Setting {
    std::string name;
    std::string value;
};

// The command that runs test `test` of the program started as `program`
// alone, keeping its temporary files, with `settings` in its environment,
// as `shell` reads it:
//   sh:          NAME='value' program --exact TEST --keep-tmp
//   PowerShell:  $env:NAME='value'; & 'program' --exact TEST --keep-tmp
// Each value is in single quotes and comes back unchanged; in sh the
// program and the test's name are quoted only when they need it, in
// PowerShell the program always is, `&` running the quoted path. A
// setting's name is written as it is. Pure.
std::string rerun_command(Shell shell, std::string_view program, std::span<const Setting> settings,
                          std::string_view test);

}  // namespace testkit

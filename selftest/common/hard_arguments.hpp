#pragma once

// Arguments that a command line must carry through whole: the Windows
// quoting tests round-trip them through a parser on every platform and
// through a real child on Windows.

#include <string>
#include <vector>

inline const std::vector<std::string> hard_arguments = {
    "",
    " ",
    "plain",
    "two words",
    "  padded  ",
    "tab\there",
    "new\nline",
    "vertical\vtab",
    "\"",
    "\"\"",
    "\"quoted\"",
    "a\"b",
    "\\",
    "\\\\",
    "trailing\\",
    "trailing space\\",
    "trailing space\\\\",
    "back\\slash",
    "\\\"",
    "a\\\"b",
    "a\\\\\"b",
    "\\\\\"\\\\",
    "C:\\Program Files\\",
    "\\\\server\\share name\\",
    "C:/Program Files/Git/jub-plan-phase 19",
    "--body=\"x y\"",
    "%PATH% ^& | < > ( ) !x!",
    "*?[]",
    "'single'",
    "\xC3\xA9t\xC3\xA9",
    "\xE2\x82\xAC \xF0\x9F\x98\x80",
};

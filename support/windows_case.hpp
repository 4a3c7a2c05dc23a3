#pragma once

// Windows' upper-casing of UTF-16, which its environment names compare by.
// Pure, so built and tested on every system.

#include <string>
#include <string_view>

namespace support {

// The uppercase form Windows gives one UTF-16 code unit when it compares
// names without regard to case (environment variables, for one): the
// Unicode 14 simple uppercase mapping, kept only where it maps back, so
// that letters such as U+0131, U+017F, U+00DF and titlecase pairs stay as
// they are. Surrogates and everything without a mapping map to themselves.
char16_t windows_upcase(char16_t unit);

// `utf16`, UTF-16 code units held in wchar_t as Windows holds them, with
// every unit passed through windows_upcase: two names are the same to
// Windows when these are equal, and Windows sorts names by these, code unit
// by code unit.
std::u16string windows_upcase(std::wstring_view utf16);

}  // namespace support

// Windows' upper-casing of UTF-16, judged on every platform against a table.

#include "support/windows_case.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(WindowsUpcase, MapsEachCodeUnitTheWayWindowsCompares) {
    struct Case {
        char16_t unit;
        char16_t upper;
    };
    // Several rows differ from Unicode's simple upper-casing, so a general case table would fail
    // here: U+00B5, U+0131, U+017F, U+01C5 and U+03C2 have an upper-case form in Unicode but must
    // stay as they are.
    const std::vector<Case> cases = {
        {u'a', u'A'},     {u'z', u'Z'},     {u'A', u'A'},     {u'_', u'_'},     {u'=', u'='},     {0x00E9, 0x00C9},
        {0x00FF, 0x0178}, {0x00F7, 0x00F7}, {0x00DF, 0x00DF}, {0x00B5, 0x00B5}, {0x0101, 0x0100}, {0x0100, 0x0100},
        {0x0131, 0x0131}, {0x017F, 0x017F}, {0x01C6, 0x01C4}, {0x01C5, 0x01C5}, {0x03C9, 0x03A9}, {0x03C2, 0x03C2},
        {0x0436, 0x0416}, {0x0450, 0x0400}, {0x10D0, 0x1C90}, {0x1E01, 0x1E00}, {0x24D0, 0x24B6}, {0x2C65, 0x023A},
        {0xA7C1, 0xA7C0}, {0xFF41, 0xFF21}, {0xFF5A, 0xFF3A}, {0xD801, 0xD801}, {0xDC28, 0xDC28}, {0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        // The casts make a failure show code units as numbers, and a char16_t cannot be streamed
        // to a narrow stream in C++20. std::hex affects only the message.
        EXPECT_EQ(static_cast<int>(support::windows_upcase(c.unit)), static_cast<int>(c.upper))
            << "code unit " << std::hex << static_cast<int>(c.unit);
    }
    // A supplementary letter stays two surrogates, untouched, and so does a
    // lone surrogate.
    EXPECT_EQ(support::windows_upcase(std::wstring{L'r', 0x00E9, L'x', 0xD801, 0xDC28, 0xDC28}),
              (std::u16string{u'R', 0x00C9, u'X', 0xD801, 0xDC28, 0xDC28}));
}

}  // namespace

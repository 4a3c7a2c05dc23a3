#pragma once

// Wide text in a test's message: ASCII as it is, anything else as \uXXXX,
// one entry a line.

#include <cstdio>
#include <string>
#include <vector>

inline std::string shown(const std::vector<std::wstring>& entries) {
    std::string text;
    for (const std::wstring& entry : entries) {
        for (const wchar_t unit : entry) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, unit < 0x80 ? "%c" : "\\u%04X", static_cast<unsigned>(unit));
            text += escaped;
        }
        text += '\n';
    }
    return text;
}

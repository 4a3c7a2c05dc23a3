// error_text and throw_system_error given a Windows code: the system's own
// message, in UTF-8.

#include "selftest/common/system_error_check.hpp"
#include "support/errors.hpp"
#include "support/utf8.hpp"
#include "support/win32.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace {

// Wraps four Windows error codes in std::error_code, compares their text with the system's
// message, and checks that a thrown error carries it after the caller's words.
TEST(ErrorText, GivesAWindowsCodeTheSystemsOwnTextInUtf8) {
    for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DIR_NOT_EMPTY}) {
        const std::error_code error(static_cast<int>(code), std::system_category());
        const std::string text = support::error_text(error);
        EXPECT_EQ(text, support::win32::error_message(code)) << code;
        // Both sides could agree on a bare number, such as "error 2" for a file not found.
        EXPECT_NE(text, "error " + std::to_string(code));
        // Only valid UTF-8 passes a lossy decode unchanged.
        EXPECT_EQ(support::decode_lossy(text).view(), text) << "not UTF-8";
        EXPECT_TRUE(throws_system_error_naming([&] { support::throw_system_error(error, "open x"); }, "open x: " + text,
                                               error));
    }
}

}  // namespace

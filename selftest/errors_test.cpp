// Error text for people and the std::system_error support throws: the text a
// portable code's category has, and what failed, then why.

#include "support/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

namespace {

TEST(ErrorText, GivesAPortableCodeTheTextItsCategoryHas) {
    const std::vector<std::error_code> codes = {
        std::make_error_code(std::errc::no_such_file_or_directory),
        std::make_error_code(std::errc::permission_denied),
        std::error_code(ENOSPC, std::generic_category()),
        std::make_error_code(std::io_errc::stream),
    };
    for (const std::error_code& code : codes) {
        EXPECT_EQ(support::error_text(code), code.message()) << code;
        EXPECT_FALSE(support::error_text(code).empty()) << code;
    }
}

// The exception a call threw, kept as the runner keeps one to report it.
template <class Action>
std::exception_ptr thrown_by(Action&& action) {
    try {
        action();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ThrowSystemError, CarriesTheCodeAndSaysWhatFailedThenWhy) {
    const std::error_code code = std::make_error_code(std::errc::no_such_file_or_directory);
    const std::string what = "locate vor at C:\\\xC3\xA9t\xC3\xA9\\vor.exe";
    struct Case {
        std::exception_ptr thrown;
        std::string text;
    };
    const std::vector<Case> cases = {
        {thrown_by([&] { support::throw_system_error(code, what); }), what + ": " + support::error_text(code)},
        {thrown_by([&] { support::throw_system_error_text(code, "exactly this"); }), "exactly this"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.thrown) << "nothing was thrown for " << c.text;
        try {
            std::rethrow_exception(c.thrown);
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
}

}  // namespace

#pragma once

// Checks that an action fails with a std::system_error whose message names
// what failed, for EXPECT_TRUE: the failure says what happened instead.

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Whether `action` throws a std::system_error whose what() holds `part` (a
// path, say) and, when `code` is given, carries that code.
template <class Action>
testing::AssertionResult throws_system_error_naming(Action&& action, std::string_view part,
                                                    std::optional<std::error_code> code = std::nullopt) {
    try {
        action();
    } catch (const std::system_error& error) {
        const std::string what = error.what();
        if (what.find(part) == std::string::npos) {
            return testing::AssertionFailure() << "the error \"" << what << "\" does not name " << part;
        }
        if (code && error.code() != *code) {
            return testing::AssertionFailure()
                   << "the error \"" << what << "\" carries " << error.code() << ", not " << *code;
        }
        return testing::AssertionSuccess() << what;
    } catch (const std::exception& error) {
        return testing::AssertionFailure() << "threw another exception than std::system_error: " << error.what();
    }
    return testing::AssertionFailure() << "threw nothing";
}

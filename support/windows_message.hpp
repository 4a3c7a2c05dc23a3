#pragma once

// Filling the inserts of a Windows system message (%1, ...). Pure, so built
// and tested on every system.

#include <string>
#include <string_view>

namespace support {

// `message`, a Windows system message as FormatMessage gives it with its
// inserts left in, with the insert %1 filled with `subject` (the path or
// name the failed call was about) and every other insert, %2 to %99 with or
// without a !format!, left out, as the caller has nothing to put there; %%
// becomes %. The spaces an insert left out would double go. Pure.
std::string fill_message_inserts(std::string_view message, std::string_view subject);

}  // namespace support

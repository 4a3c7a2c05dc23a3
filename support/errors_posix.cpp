// POSIX half of errors.hpp: strerror's text, which the C library gives in the locale's encoding (UTF-8 or ASCII).

#include "support/errors.hpp"

namespace support {

std::string error_text(const std::error_code& code) {
    return code.message();
}

}  // namespace support

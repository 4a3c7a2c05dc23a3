// Win32 half of errors.hpp: the system's messages read in UTF-16, as the runtimes read them in the ANSI code page.

#include "support/errors.hpp"

#include "support/win32.hpp"

namespace support {

std::string error_text(const std::error_code& code) {
    if (code.category() == std::system_category()) return win32::error_message(static_cast<DWORD>(code.value()));
    return code.message();
}

}  // namespace support

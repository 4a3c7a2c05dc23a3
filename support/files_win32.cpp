// Win32 half of files.hpp: a C++ stream on an extended-length path; CreateProcessW hands a child only the
// handles it lists.

#include "support/files.hpp"

#include "support/utf8.hpp"
#include "support/win32.hpp"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

namespace support {

std::filesystem::path file_system_path(const std::filesystem::path& path) {
    return std::filesystem::path(win32::extended_path(path));
}

void write_file(const std::filesystem::path& path, const std::function<void(std::ostream&)>& write) {
    const std::filesystem::path opened = file_system_path(path);
    errno = 0;
    std::ofstream file(opened, std::ios::binary | std::ios::trunc);
    if (file) write(file);
    if (file) file.close();
    if (!file) {
        // The streams keep no error code; errno from the failed open or write
        // is the best description there is.
        const int error = errno != 0 ? errno : EIO;
        throw std::system_error(error, std::generic_category(), std::string("write ").append(path_to_utf8(path)));
    }
}

}  // namespace support

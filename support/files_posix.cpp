// POSIX half of files.hpp: the file is opened close-on-exec, which a stream
// cannot ask for, so a child another thread starts meanwhile never holds it.

#include "support/files.hpp"

#include "support/utf8.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace support {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    const auto fail = [&path](int error) {
        throw std::system_error(error, std::generic_category(), "write " + path_to_utf8(path));
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail(errno);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            fail(error);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0 && errno != EINTR) fail(errno);
}

}  // namespace support

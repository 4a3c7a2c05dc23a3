// POSIX half of file_output.hpp: files opened close-on-exec, which a stream
// cannot ask for, so a child another thread starts meanwhile never holds
// one; a descriptor's name written through a duplicate of that descriptor.

#include "support/file_output.hpp"
#include "support/files.hpp"

#include "support/utf8.hpp"

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace support::file_output {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(std::string_view what, const fs::path& path, int error) {
    throw std::system_error(error, std::generic_category(), std::string(what).append(path_to_utf8(path)));
}

// The descriptor `path` names when it is one of the names the system gives
// this process's own descriptors. Through such a name Linux would open the
// file again, from its start and without the descriptor's O_APPEND, and a
// pipe or socket a second time; the descriptor itself writes as the shell
// that opened it meant.
std::optional<int> descriptor_named(const fs::path& path) {
    const std::string name = path.lexically_normal().string();
    if (name == "/dev/stdin") return STDIN_FILENO;
    if (name == "/dev/stdout") return STDOUT_FILENO;
    if (name == "/dev/stderr") return STDERR_FILENO;
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!name.starts_with(folder)) continue;
        const std::string_view number = std::string_view(name).substr(folder.size());
        // As the kernel reads them: digits, without a leading zero.
        if (number.empty() || number.front() < '0' || number.front() > '9') return std::nullopt;
        if (number.size() > 1 && number.front() == '0') return std::nullopt;
        int fd = -1;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
        if (error == std::errc{} && end == number.data() + number.size()) return fd;
    }
    return std::nullopt;
}

}  // namespace

struct OutputFile::Native {
    explicit Native(int descriptor) : fd(descriptor) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native() {
        if (fd >= 0) ::close(fd);
    }

    int fd;
};

OutputFile::OutputFile(fs::path path, std::unique_ptr<Native> native)
    : path_(std::move(path)), native_(std::move(native)) {}

OutputFile::OutputFile(const fs::path& path, Open how) : path_(path) {
    int fd = -1;
    if (how == Open::truncate) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } else if (const std::optional<int> named = descriptor_named(path)) {
        fd = ::fcntl(*named, F_DUPFD_CLOEXEC, 0);
    } else {
        // A terminal opened here must not become the process's controlling one.
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) fail("write ", path, errno);
    native_ = std::make_unique<Native>(fd);
}

std::optional<OutputFile> OutputFile::create_new(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return std::nullopt;
        fail("create ", path, errno);
    }
    auto native = std::make_unique<Native>(fd);
    return OutputFile(path, std::move(native));
}

OutputFile::OutputFile(OutputFile&& other) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept = default;
OutputFile::~OutputFile() = default;

std::error_code OutputFile::write_all(const char* data, std::size_t count) noexcept {
    while (count > 0) {
        const ssize_t written = ::write(native_->fd, data, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return {errno, std::generic_category()};
        }
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return {};
}

std::error_code OutputFile::close() noexcept {
    // Linux closes the descriptor even when interrupted.
    if (::close(std::exchange(native_->fd, -1)) != 0 && errno != EINTR) return {errno, std::generic_category()};
    return {};
}

bool in_place_by_name(const fs::path& path) {
    return descriptor_named(path).has_value();
}

void check_in_place(const fs::path& path) {
    const std::optional<int> fd = descriptor_named(path);
    if (!fd) return;
    const int flags = ::fcntl(*fd, F_GETFL);
    if (flags < 0) fail("write ", path, errno);
    if ((flags & O_ACCMODE) == O_RDONLY) fail("write ", path, EBADF);
}

void check_replace_target(const fs::path&) {}

void rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        throw std::system_error(error, std::generic_category(),
                                "rename " + path_to_utf8(from) + " to " + path_to_utf8(to));
    }
}

}  // namespace support::file_output

namespace support {

// A POSIX system takes the path as it is; a path longer than PATH_MAX has
// to be reached a folder at a time, as remove_tree does.
std::filesystem::path file_system_path(const std::filesystem::path& path) {
    return path;
}

}  // namespace support

// POSIX half of files.hpp: the file is opened close-on-exec, which a stream
// cannot ask for, so a child another thread starts meanwhile never holds it;
// a stream buffer of its own writes to the descriptor.

#include "support/files.hpp"

#include "support/utf8.hpp"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace support {
namespace {

// Writes to a descriptor, which it owns, through a buffer; keeps the errno
// of the first failed write and writes nothing after it.
class DescriptorBuffer : public std::streambuf {
public:
    // The buffer is left as it comes: zeroing 64 KiB costs more than writing a
    // small file.
    explicit DescriptorBuffer(int fd) : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(capacity)) { reset(); }
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;
    ~DescriptorBuffer() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // Writes what is buffered and closes the descriptor. Returns the first
    // error, 0 when there was none.
    int close() {
        write_buffered();
        // Linux closes the descriptor even when interrupted.
        if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR && error_ == 0) error_ = errno;
        return error_;
    }

protected:
    int_type overflow(int_type c) override {
        if (!write_buffered()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    // A piece larger than the room left goes to the file as it is.
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (count < epptr() - pptr()) return std::streambuf::xsputn(data, count);
        if (!write_buffered() || !write_all(data, static_cast<std::size_t>(count))) return 0;
        return count;
    }

    int sync() override { return write_buffered() ? 0 : -1; }

private:
    static constexpr std::size_t capacity = 64 * 1024;

    void reset() { setp(buffer_.get(), buffer_.get() + capacity); }

    bool write_buffered() {
        const bool written = write_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        reset();
        return written;
    }

    bool write_all(const char* data, std::size_t count) {
        if (error_ != 0) return false;
        while (count > 0) {
            const ssize_t written = ::write(fd_, data, count);
            if (written < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                return false;
            }
            data += written;
            count -= static_cast<std::size_t>(written);
        }
        return true;
    }

    int fd_;
    int error_ = 0;
    std::unique_ptr<char[]> buffer_;
};

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw std::system_error(error, std::generic_category(), std::string("write ").append(path_to_utf8(path)));
}

}  // namespace

// A POSIX system takes the path as it is; a path longer than PATH_MAX has
// to be reached a folder at a time, as remove_tree does.
std::filesystem::path file_system_path(const std::filesystem::path& path) {
    return path;
}

void write_file(const std::filesystem::path& path, const std::function<void(std::ostream&)>& write) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail(path, errno);
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    write(out);
    int error = buffer.close();
    // A stream that failed with no write failing was failed by `write`.
    if (error == 0 && !out) error = EIO;
    if (error != 0) fail(path, error);
}

}  // namespace support

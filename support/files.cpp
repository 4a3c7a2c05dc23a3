// The portable half of files.hpp: writing through file_output.hpp's OutputFile,
// links followed by hand, and a file replaced by a new one beside it renamed over
// it; file_system_path is in files_posix.cpp and files_win32.cpp.

#include "support/files.hpp"

#include "support/file_output.hpp"
#include "support/utf8.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <streambuf>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace support {
namespace {

namespace fs = std::filesystem;
using file_output::Open;
using file_output::OutputFile;

std::string naming(std::string_view what, const fs::path& path) {
    return std::string(what).append(path_to_utf8(path));
}

// Writes to a file, which it owns, through a buffer; keeps the first error
// and writes nothing after it.
class FileBuffer : public std::streambuf {
public:
    // The buffer is left as it comes: zeroing 64 KiB costs more than writing a
    // small file.
    explicit FileBuffer(OutputFile file)
        : file_(std::move(file)), buffer_(std::make_unique_for_overwrite<char[]>(capacity)) {
        reset();
    }
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

    // Writes what is buffered and closes the file. Returns the first error.
    std::error_code close() {
        write_buffered();
        const std::error_code closed = file_.close();
        if (!error_) error_ = closed;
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
        if (!error_ && count > 0) error_ = file_.write_all(data, count);
        return !error_;
    }

    OutputFile file_;
    std::error_code error_;
    std::unique_ptr<char[]> buffer_;
};

// Hands `write` a stream to `file`, then closes it; throws naming the file
// when a write or the close failed.
void write_through(OutputFile file, const std::function<void(std::ostream&)>& write) {
    const fs::path path = file.path();
    FileBuffer buffer(std::move(file));
    std::ostream out(&buffer);
    write(out);
    std::error_code error = buffer.close();
    // A stream that failed with no write failing was failed by `write`.
    if (!error && !out) error = std::make_error_code(std::errc::io_error);
    if (error) throw std::system_error(error, naming("write ", path));
}

// A new file's path beside `path`. Random, so that two programs replacing
// the same file never share the new one.
fs::path new_file_beside(const fs::path& path) {
    constexpr std::string_view chars = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
    std::string suffix = ".";
    for (int i = 0; i < 8; ++i) suffix += chars[pick(source)];
    fs::path beside = path;
    beside += suffix.append(".tmp");
    return beside;
}

// The new files of this process that are beside their targets now. A file
// is made and listed under the lock, so that abandon_replacements, which
// keeps the lock for good, never misses one. Never destroyed: an interrupt
// may come while the process exits.
struct NewFiles {
    std::mutex mutex;
    std::vector<const fs::path*> paths;
};

NewFiles& new_files() {
    static NewFiles* const files = new NewFiles;
    return *files;
}

// A new file beside `target`, open for writing, removed on the way out
// unless renamed over it. A failure to remove it is left unsaid: the error
// that cut the replacement short is the one to report.
class NewFile {
public:
    explicit NewFile(const fs::path& target) {
        NewFiles& files = new_files();
        const std::lock_guard lock(files.mutex);
        // Reserved first, so that listing the file cannot fail once it exists.
        files.paths.reserve(files.paths.size() + 1);
        // A name taken since it was drawn is drawn again; a hundred in a
        // row taken means something else is wrong.
        for (int attempt = 0; !file_; ++attempt) {
            path_ = new_file_beside(target);
            file_ = OutputFile::create_new(path_);
            if (!file_ && attempt == 100) {
                throw std::system_error(std::make_error_code(std::errc::file_exists), naming("create ", path_));
            }
        }
        files.paths.push_back(&path_);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        NewFiles& files = new_files();
        const std::lock_guard lock(files.mutex);
        file_.reset();
        if (!settled_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
        std::erase(files.paths, &path_);
    }

    // Writes the file's contents; once.
    void write(const std::function<void(std::ostream&)>& write) {
        OutputFile file = std::move(*file_);
        file_.reset();
        write_through(std::move(file), write);
    }

    // Removes the file now. Throws std::system_error naming it.
    void remove() {
        file_.reset();
        std::error_code error;
        fs::remove(path_, error);
        if (error) throw std::system_error(error, naming("remove ", path_));
        settled_ = true;
    }

    void rename_over(const fs::path& target) {
        file_output::rename_over(path_, target);
        settled_ = true;
    }

private:
    fs::path path_;
    std::optional<OutputFile> file_;
    bool settled_ = false;  // renamed over the target, or removed
};

// Where contents for `path` go: what it names once the links at its end are
// followed, so that a link to a report stays a link, and whether that is
// written in place: renaming over a device or pipe would put a plain file
// where it was, and over a descriptor's name, a file in place of what the
// descriptor holds (/dev/stdout names the terminal, pipe or log it is open
// on).
struct Target {
    fs::path path;
    bool in_place = false;
};

// As many links as Linux follows in one path.
constexpr int max_links = 40;

Target target_of(const fs::path& path) {
    fs::path at = path;
    for (int links = 0;; ++links) {
        if (file_output::in_place_by_name(at)) return {std::move(at), true};
        std::error_code error;
        const fs::file_status status = fs::symlink_status(at, error);
        if (!fs::is_symlink(status)) {
            // Nothing there, a file, or what could not be looked at: it is
            // replaced, and making the new file beside it says what is wrong.
            const bool in_place = fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
            return {std::move(at), in_place};
        }
        if (links == max_links) {
            throw std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                                    naming("follow the links from ", path));
        }
        fs::path to = fs::read_symlink(at, error);
        if (error) throw std::system_error(error, naming("read the link ", at));
        // The kernel resolves a relative link from the link's folder, which
        // may be reached through links of its own: the path is kept as it is
        // for the kernel to walk, never shortened by hand.
        at = to.is_absolute() ? std::move(to) : at.parent_path() / to;
    }
}

}  // namespace

void write_file(const fs::path& path, std::string_view bytes) {
    write_file(path,
               [bytes](std::ostream& out) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
}

void write_file(const fs::path& path, const std::function<void(std::ostream&)>& write) {
    write_through(OutputFile(path, Open::truncate), write);
}

void write_file_replacing(const fs::path& path, const std::function<void(std::ostream&)>& write) {
    const Target target = target_of(path);
    if (target.in_place) {
        write_through(OutputFile(target.path, Open::in_place), write);
        return;
    }
    NewFile replacement(target.path);
    replacement.write(write);
    replacement.rename_over(target.path);
}

void check_replaceable(const fs::path& path) {
    const Target target = target_of(path);
    if (target.in_place) {
        // Opening a pipe to try it would wait for, or take, its reader.
        file_output::check_in_place(target.path);
        return;
    }
    std::error_code error;
    if (fs::is_directory(target.path, error)) {
        throw std::system_error(std::make_error_code(std::errc::is_a_directory), naming("replace ", path));
    }
    NewFile trial(target.path);
    trial.remove();
    file_output::check_replace_target(target.path);
}

void abandon_replacements() noexcept {
    NewFiles& files = new_files();
    // Never unlocked: a thread about to make a new file waits until the
    // process ends.
    files.mutex.lock();
    for (const fs::path* path : files.paths) {
        std::error_code ignored;
        fs::remove(*path, ignored);
    }
}

}  // namespace support

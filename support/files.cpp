#include "support/files.hpp"

#include "support/utf8.hpp"

#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace support {
namespace {

namespace fs = std::filesystem;

std::string naming(std::string_view what, const fs::path& path) {
    return std::string(what).append(path_to_utf8(path));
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

// Removes the new file on the way out unless kept. A failure to remove it is
// left unsaid: the error that cut the replacement short is the one to report.
class NewFile {
public:
    explicit NewFile(fs::path path) : path_(std::move(path)) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

    const fs::path& path() const { return path_; }
    void keep() noexcept { path_.clear(); }

private:
    fs::path path_;
};

// Where replaced contents go: what `path` names once its links are followed,
// so that a link to a report stays a link, and whether that is a device or
// pipe (/dev/stdout, /dev/null, a FIFO), which is written in place: renaming
// over it would put a plain file where the device was.
struct Target {
    fs::path path;
    bool in_place = false;
};

Target target_of(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) return {path};
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) return {path, true};
    fs::path resolved = fs::canonical(path, error);
    return {error ? path : std::move(resolved)};
}

}  // namespace

void write_file(const fs::path& path, std::string_view bytes) {
    write_file(path,
               [bytes](std::ostream& out) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
}

void write_file_replacing(const fs::path& path, const std::function<void(std::ostream&)>& write) {
    const Target target = target_of(path);
    if (target.in_place) {
        write_file(target.path, write);
        return;
    }
    NewFile replacement(new_file_beside(target.path));
    write_file(replacement.path(), write);
    std::error_code error;
    fs::rename(replacement.path(), target.path, error);
    if (error) {
        throw std::system_error(error,
                                naming("rename ", replacement.path()).append(" to ") + path_to_utf8(target.path));
    }
    replacement.keep();
}

void check_replaceable(const fs::path& path) {
    const Target target = target_of(path);
    // Opening a pipe to try it would wait for, or take, its reader.
    if (target.in_place) return;
    std::error_code error;
    if (fs::is_directory(target.path, error)) {
        throw std::system_error(std::make_error_code(std::errc::is_a_directory), naming("replace ", path));
    }
    NewFile trial(new_file_beside(target.path));
    write_file(trial.path(), std::string_view());
    fs::remove(trial.path(), error);
    if (error) throw std::system_error(error, naming("remove ", trial.path()));
    trial.keep();
}

}  // namespace support

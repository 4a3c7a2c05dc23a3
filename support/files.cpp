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

}  // namespace

void write_file(const fs::path& path, std::string_view bytes) {
    write_file(path,
               [bytes](std::ostream& out) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); });
}

void write_file_replacing(const fs::path& path, const std::function<void(std::ostream&)>& write) {
    NewFile replacement(new_file_beside(path));
    write_file(replacement.path(), write);
    std::error_code error;
    fs::rename(replacement.path(), path, error);
    if (error) {
        throw std::system_error(error, naming("rename ", replacement.path()).append(" to ") + path_to_utf8(path));
    }
    replacement.keep();
}

void check_replaceable(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        throw std::system_error(std::make_error_code(std::errc::is_a_directory), naming("replace ", path));
    }
    NewFile trial(new_file_beside(path));
    write_file(trial.path(), std::string_view());
    fs::remove(trial.path(), error);
    if (error) throw std::system_error(error, naming("remove ", trial.path()));
    trial.keep();
}

}  // namespace support

// locate.hpp: the program the build put beside this one, and a program found
// through a PATH-like list. Reads the file system, starts nothing.

#include "support/locate.hpp"

#include "support/errors.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"

#include <system_error>
#include <vector>

namespace support {

std::optional<std::filesystem::path> locate_program(std::string_view name, const std::optional<std::string>& from_build,
                                                    const std::function<std::filesystem::path()>& self) {
    std::filesystem::path path;
    if (from_build) {
        path = path_from_utf8(*from_build);
    } else {
        std::filesystem::path dir = self().parent_path();
        if (dir.filename() == "deps") dir = dir.parent_path();
        path = dir / (std::string(name) + std::string(executable_suffix()));
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::nullopt;
    }
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error) throw_system_error(error, "locate " + std::string(name) + " at " + path_to_utf8(path));
    if (!std::filesystem::is_regular_file(status)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                std::string(name) + " at " + path_to_utf8(path) + " is not a regular file");
    }
    return path;
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search) {
    const std::filesystem::path typed = path_from_utf8(name);
    if (typed.has_parent_path() || typed.has_root_path()) return typed;
    if (name.empty()) return std::nullopt;
    std::vector<std::filesystem::path> names = {typed};
    const std::string_view suffix = executable_suffix();
    if (!suffix.empty() && !name.ends_with(suffix)) {
        names.insert(names.begin(), path_from_utf8(std::string(name) + std::string(suffix)));
    }
    const char separator = path_list_separator();
    while (true) {
        const auto end = search.find(separator);
        std::string_view folder = search.substr(0, end);
        // Windows lets a folder with a separator in its name be quoted.
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        // An empty entry stands for the working directory in old POSIX
        // shells; a runner is never taken from there unasked.
        if (!folder.empty()) {
            const std::filesystem::path dir = path_from_utf8(folder);
            for (const std::filesystem::path& candidate : names) {
                if (is_runnable_file(dir / candidate)) return dir / candidate;
            }
        }
        if (end == std::string_view::npos) return std::nullopt;
        search.remove_prefix(end + 1);
    }
}

}  // namespace support

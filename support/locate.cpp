#include "support/locate.hpp"

#include "support/this_process.hpp"
#include "support/utf8.hpp"

#include <system_error>

namespace support {

std::optional<std::filesystem::path> locate_program(
    std::string_view name,
    const std::optional<std::string>& from_build,
    const std::filesystem::path& self) {
    std::filesystem::path path;
    if (from_build) {
        path = path_from_utf8(*from_build);
    } else {
        std::filesystem::path dir = self.parent_path();
        if (dir.filename() == "deps") dir = dir.parent_path();
        path = dir / (std::string(name) + std::string(executable_suffix()));
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::nullopt;
    }
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error) throw std::system_error(error, "locate " + std::string(name) + " at " + path_to_utf8(path));
    if (!std::filesystem::is_regular_file(status)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                std::string(name) + " at " + path_to_utf8(path) + " is not a regular file");
    }
    return path;
}

}  // namespace support

// TempDir of temp_dir.hpp: random names tried until one is free, the directory
// made and removed through directories.hpp, which holds the system calls.

#include "support/temp_dir.hpp"

#include "support/directories.hpp"
#include "support/keeper.hpp"
#include "support/utf8.hpp"

#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace support {
namespace {

constexpr std::string_view name_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int max_tries = 65536;

// Names come from the system's random source, set up once per process:
// opening it costs more than a test's other file work on some machines.
std::string random_name() {
    static std::mutex mutex;
    static std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, name_chars.size() - 1);
    std::string name = ".tmp";
    const std::lock_guard lock(mutex);
    for (int i = 0; i < 6; ++i) name += name_chars[pick(source)];
    return name;
}

// What stays after a failed removal is the caller's to report through
// remove(); a destructor has no one to tell.
// One the process could not remove stays known to the keeper, which tries
// again once the process is gone.
void remove_quietly(const std::filesystem::path& path) noexcept {
    try {
        if (path.empty()) return;
        directories::remove_tree(path);
        keeper::forget(path);
    } catch (...) {
    }
}

}  // namespace

TempDir TempDir::create() {
    return create_in(directories::system_temp_directory());
}

TempDir TempDir::create_in(const std::filesystem::path& parent) {
    for (int attempt = 0; attempt < max_tries; ++attempt) {
        std::filesystem::path path = parent / random_name();
        if (directories::create_directory_exclusive(path)) {
            keeper::remove_if_left(path);
            return TempDir(std::move(path));
        }
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "too many temporary files exist in " + path_to_utf8(parent));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove_quietly(path_);
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

std::filesystem::path TempDir::release() noexcept {
    if (!path_.empty()) keeper::forget(path_);
    return std::exchange(path_, {});
}

void TempDir::remove() {
    const std::filesystem::path path = std::exchange(path_, {});
    if (path.empty()) return;
    directories::remove_tree(path);
    keeper::forget(path);
}

TempDir::~TempDir() {
    remove_quietly(path_);
}

}  // namespace support

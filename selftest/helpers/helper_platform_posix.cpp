// POSIX half of helper_platform.hpp: bytes are bytes already.

#include "helper_platform.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

extern char** environ;

namespace helpers {

void binary_stdio() {}

std::vector<std::string> arguments(int argc, char** argv) {
    // The program name is skipped only when there is one: with argc 0, argv + 1 would lie beyond
    // argv + argc and the range would be invalid.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::vector<std::string> environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::string raw_environment() {
    std::string bytes;
    // A NUL follows each entry, the last one too, so values that hold line breaks can still be
    // told apart.
    for (char** entry = environ; *entry != nullptr; ++entry) bytes.append(*entry).append(1, '\0');
    return bytes;
}

std::optional<std::string> variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> stray_pipes() {
    std::vector<std::string> pipes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat info;
        // Descriptors 0 to 2 may rightly be pipes. The descriptor that this listing itself holds
        // open is a directory, so S_ISFIFO leaves it out.
        if (fd > 2 && ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) pipes.push_back(std::to_string(fd));
    }
    return pipes;
}

void crash() {
    std::raise(SIGSEGV);
    // Reached only if SIGSEGV is ignored or handled, so that the call still ends the process.
    std::abort();
}

}  // namespace helpers

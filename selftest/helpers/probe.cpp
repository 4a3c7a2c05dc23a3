// A child for the process-layer tests; it reports what it was given:
//   probe args ...        writes each argument followed by a NUL to stdout
//   probe env NAME ...    writes NAME=VALUE (or NAME unset) lines to stdout
//   probe cat             copies stdin to stdout
//   probe exit N          exits with N at once, reading nothing
//   probe flood N         writes N bytes to stdout and to stderr, in turns
//   probe signal N        raises signal N
//   probe fds             lists its open descriptors (Linux)
//   probe sleep MS        sleeps MS milliseconds, then copies stdin to stdout

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

void copy_stdin() {
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, got, stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string_view mode = argv[1];
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) std::fwrite(argv[i], 1, std::string_view(argv[i]).size() + 1, stdout);
    } else if (mode == "env") {
        for (int i = 2; i < argc; ++i) {
            const char* value = std::getenv(argv[i]);
            std::printf("%s%s%s\n", argv[i], value ? "=" : " unset", value ? value : "");
        }
    } else if (mode == "cat") {
        copy_stdin();
    } else if (mode == "exit" && argc == 3) {
        return std::atoi(argv[2]);
    } else if (mode == "flood" && argc == 3) {
        const std::string chunk(4096, 'x');
        for (long long left = std::atoll(argv[2]); left > 0; left -= static_cast<long long>(chunk.size())) {
            const auto n = static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(chunk.size())));
            std::fwrite(chunk.data(), 1, n, stdout);
            std::fwrite(chunk.data(), 1, n, stderr);
        }
    } else if (mode == "signal" && argc == 3) {
        std::raise(std::atoi(argv[2]));
        return 70;
    } else if (mode == "fds") {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            // Skips the descriptor of the listing itself.
            std::error_code error;
            const auto target = std::filesystem::read_symlink(entry.path(), error).string();
            if (target.rfind("/proc/", 0) == 0) continue;
            std::printf("%s\n", entry.path().filename().string().c_str());
        }
    } else if (mode == "sleep" && argc == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        copy_stdin();
    } else {
        return 64;
    }
    return std::fflush(stdout) == 0 ? 0 : 74;
}

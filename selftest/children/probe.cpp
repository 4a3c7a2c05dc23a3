// A child for the process-layer tests; it reports what it was given:
//   probe args ...        writes each argument followed by a NUL to stdout
//   probe env NAME ...    writes NAME=VALUE (or NAME unset) lines to stdout
//   probe environ         writes each NAME=VALUE of its environment followed by a NUL
//   probe environ-raw     the same as the system keeps it: UTF-16 on Windows, unpaired surrogates and all
//   probe cat             copies stdin to stdout
//   probe exit N          exits with N at once, reading nothing
//   probe flood N         writes N bytes to stdout and to stderr, in turns
//   probe signal N        raises signal N
//   probe crash           crashes: an access violation on Windows, SIGSEGV elsewhere
//   probe fds             lists its open descriptors (Linux)
//   probe pipes           lists the pipes it holds besides its standard streams
//   probe sleep MS        sleeps MS milliseconds, then copies stdin to stdout

#include "child_platform.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void copy_stdin() {
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, got, stdout);
}

void write_each_with_nul(const std::vector<std::string>& items) {
    for (const std::string& item : items) std::fwrite(item.c_str(), 1, item.size() + 1, stdout);
}

}  // namespace

int main(int argc, char** argv) {
    child::binary_stdio();
    const std::vector<std::string> args = child::arguments(argc, argv);
    if (args.empty()) return 64;
    const std::string_view mode = args[0];
    const std::string operand = args.size() == 2 ? args[1] : std::string();
    if (mode == "args") {
        write_each_with_nul(std::vector<std::string>(args.begin() + 1, args.end()));
    } else if (mode == "env") {
        for (std::size_t i = 1; i < args.size(); ++i) {
            const auto value = child::variable(args[i]);
            std::printf("%s%s%s\n", args[i].c_str(), value ? "=" : " unset", value ? value->c_str() : "");
        }
    } else if (mode == "environ") {
        write_each_with_nul(child::environment());
    } else if (mode == "environ-raw") {
        const std::string bytes = child::raw_environment();
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    } else if (mode == "cat") {
        copy_stdin();
    } else if (mode == "exit" && args.size() == 2) {
        return std::atoi(operand.c_str());
    } else if (mode == "flood" && args.size() == 2) {
        const std::string chunk(4096, 'x');
        for (long long left = std::atoll(operand.c_str()); left > 0; left -= static_cast<long long>(chunk.size())) {
            const auto n = static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(chunk.size())));
            std::fwrite(chunk.data(), 1, n, stdout);
            std::fwrite(chunk.data(), 1, n, stderr);
        }
    } else if (mode == "signal" && args.size() == 2) {
        std::raise(std::atoi(operand.c_str()));
        return 70;
    } else if (mode == "crash") {
        child::crash();
    } else if (mode == "pipes") {
        for (const std::string& pipe : child::stray_pipes()) std::printf("%s\n", pipe.c_str());
    } else if (mode == "fds") {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            // Skips the descriptor of the listing itself.
            std::error_code error;
            const auto target = std::filesystem::read_symlink(entry.path(), error).string();
            if (target.rfind("/proc/", 0) == 0) continue;
            std::printf("%s\n", entry.path().filename().string().c_str());
        }
    } else if (mode == "sleep" && args.size() == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(operand.c_str())));
        copy_stdin();
    } else {
        return 64;
    }
    return std::fflush(stdout) == 0 ? 0 : 74;
}

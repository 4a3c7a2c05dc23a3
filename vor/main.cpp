#include "vor/cli.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        std::optional<std::filesystem::path> rix_home;
        if (const char* value = std::getenv("RIX_HOME")) rix_home = std::filesystem::path(value);
        // On Windows std::cin stays in text mode (CRLF becomes LF, Ctrl-Z ends the
        // input); binary mode takes a platform call, so the body comes through rdbuf as is.
        return vor::run(args, std::cin, std::cout, std::cerr, rix_home, std::chrono::system_clock::now());
    } catch (const std::exception& error) {
        std::cerr << "NEW-ALARM-FAILED: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "NEW-ALARM-FAILED: unknown exception\n";
    }
    return vor::exit_failed;
}

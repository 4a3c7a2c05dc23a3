// vor's main: the arguments, RIX_HOME and standard input as platform.hpp reads
// them, handed to cli.hpp's run with the real clock and streams.

#include "vor/cli.hpp"
#include "vor/platform.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    try {
        vor::use_binary_standard_input();
        const std::vector<std::string> args = vor::command_line_arguments(argc, argv);
        const std::optional<std::filesystem::path> rix_home = vor::environment_path("RIX_HOME");
        return vor::run(args, std::cin, std::cout, std::cerr, rix_home, std::chrono::system_clock::now());
    } catch (const std::exception& error) {
        std::cerr << "NEW-ALARM-FAILED: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "NEW-ALARM-FAILED: unknown exception\n";
    }
    return vor::exit_failed;
}

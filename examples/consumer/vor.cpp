// A tiny vor for the example: `vor new-alarm ID WHEN` with the body on stdin,
// in --message-file FILE or after `--`; WHEN is +N with unit s, m, h or d,
// or YYYY-MM-DDTHH:MM:SSZ. It schedules nothing; it checks what a real one
// would rely on and answers with the intake's markers.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

int refuse(const std::string& why) {
    std::cerr << "NEW-ALARM-INVALID: " << why << '\n';
    return 2;
}

std::string read_all(std::istream& in) {
    return {std::istreambuf_iterator<char>(in), {}};
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The shape of WHEN only: a real vor also checks the date exists.
bool is_when(const std::string& when) {
    if (when.size() >= 3 && when[0] == '+') {
        const std::string digits = when.substr(1, when.size() - 2);
        return digits.find_first_not_of("0123456789") == std::string::npos &&
               std::string("smhd").find(when.back()) != std::string::npos;
    }
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    if (when.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !is_digit(when[i]) : when[i] != shape[i]) return false;
    }
    return true;
}

std::string forward_slashes(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3 || args[0] != "new-alarm") return refuse("usage: vor new-alarm ID WHEN [BODY]");
    if (!is_when(args[2]))
        return refuse("bad WHEN '" + args[2] + "': want +N with unit s, m, h or d, or YYYY-MM-DDTHH:MM:SSZ");
    const char* home = std::getenv("HOME");
    if (home == nullptr || std::getenv("RIX_HOME") == nullptr) return refuse("HOME and RIX_HOME must be set");

    // The home's settings must name this very program.
    std::ifstream settings_file(std::string(home) + "/.claude/settings.json", std::ios::binary);
    const std::string settings = read_all(settings_file);
    if (settings.find("\"VOR\":\"" + forward_slashes(argv[0]) + "\"") == std::string::npos) {
        return refuse("the home's settings name another vor: " + settings);
    }

    std::string body;
    if (args.size() == 3) {
        body = read_all(std::cin);
    } else if (args.size() == 5 && args[3] == "--message-file") {
        std::ifstream message(args[4], std::ios::binary);
        if (!message) return refuse("cannot read " + args[4]);
        body = read_all(message);
    } else if (args.size() == 5 && args[3] == "--") {
        body = args[4];
#ifndef VOR_ACCEPTS_MANGLED_BODY
        if (body.size() > 2 && body[1] == ':' && body[2] == '/') {
            std::cerr << "MSYS-mangled body: " << body << '\n';
            return 2;
        }
#endif
    } else {
        return refuse("unexpected arguments");
    }
    if (body.empty()) return refuse("empty body");
    std::cerr << "NEW-ALARM-SCHEDULED " << args[1] << '\n';
    return 0;
}

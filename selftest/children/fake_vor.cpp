// A scripted stand-in for vor, steered by environment variables, so that the
// intake suite can be shown every outcome a real CLI might produce:
//   FAKE_VOR_STDOUT, FAKE_VOR_STDERR  text to print, with \n, \\ and \xHH escapes
//   FAKE_VOR_REPEAT                   how many times to print each (default 1)
//   FAKE_VOR_EXIT                     exit code (default 0)
//   FAKE_VOR_SIGNAL                   a signal to end with instead
//   FAKE_VOR_CRASH                    when set, crash instead: an access
//                                     violation on Windows, SIGSEGV elsewhere
//   FAKE_VOR_READY                    a file (a FIFO) to write "ready" into after printing
//   FAKE_VOR_HAND_STDOUT              a process id: give that process a duplicate of
//                                     stdout (Windows), saying "handed stdout as N" on stderr
//   FAKE_VOR_GO                       a file (a FIFO, a named pipe) read to its end
//                                     after FAKE_VOR_READY, before going on
//   FAKE_VOR_SLEEP_MS                 how long to wait, after printing, before ending
//   FAKE_VOR_RECORD                   a folder; the fake copies into
//                                     RECORD/<home's name>/ what it was given:
//                                     args (one per line), env, stdin, home/
//   FAKE_VOR_LEAVE                    held or detached: before ending, start a
//                                     process that outlives the fake (see
//                                     child::leave_running), which after
//                                     FAKE_VOR_LEAVE_MS (default 3000) writes
//                                     the file FAKE_VOR_LEAVE_MARK; FAKE_VOR_LEAVE_COUNT
//                                     such processes (default 1)
//   FAKE_VOR_FORK_STORM               a count: before ending, start a fork storm
//                                     of that many processes out of the
//                                     fake's session and streams (see
//                                     child::fork_storm)
//   FAKE_VOR_FORK_CHAINS              a count: start that many fork-and-exit
//                                     chains the same way (child::fork_chains)
//   FAKE_VOR_KILL_PARENT              kill or stop: after FAKE_VOR_GO, send
//                                     the fake's parent SIGKILL or SIGSTOP
// It exits 125 when it cannot do what it was asked, saying why after
// "fake_vor: " on standard error; after "fake_vor: the system refused: " when
// the machine refused a call each time it was tried (child::SystemRefused).

#include "child_platform.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Values and arguments come in UTF-8, whatever the platform's narrow encoding.
// The children's own, not support/utf8.hpp's: they are witnesses independent of
// the support code the self-tests judge, so they share none of it.
fs::path from_utf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string unescape(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char kind = text[++i];
        if (kind == 'n') {
            bytes += '\n';
        } else if (kind == 'x' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += kind;
        }
    }
    return bytes;
}

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    if (!file) throw std::runtime_error("fake_vor: cannot write " + path.string());
}

void record(const fs::path& folder, int argc, char** argv) {
    const fs::path home = from_utf8(child::variable("HOME").value_or(""));
    const fs::path into = folder / home.filename();
    fs::create_directories(into);
    std::string args;
    for (const std::string& arg : child::arguments(argc, argv)) args += arg + "\n";
    write(into / "args", args);
    std::string seen;
    for (const char* name : {"HOME", "USERPROFILE", "RIX_HOME"}) {
        seen += std::string(name) + "=" + child::variable(name).value_or("<unset>") + "\n";
    }
    write(into / "env", seen);
    std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    write(into / "stdin", input);
    fs::copy(home, into / "home", fs::copy_options::recursive);
}

}  // namespace

int main(int argc, char** argv) {
    child::binary_stdio();
    try {
        using child::variable;
        const std::vector<std::string> args = child::arguments(argc, argv);
        if (args.size() == 3 && args[0] == "--leftover") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
            write(from_utf8(args[2]), "still running\n");
            return 0;
        }
        if (const auto folder = variable("FAKE_VOR_RECORD")) record(from_utf8(*folder), argc, argv);
        const int repeat = std::stoi(variable("FAKE_VOR_REPEAT").value_or("1"));
        if (const auto text = variable("FAKE_VOR_STDOUT")) {
            const std::string bytes = unescape(*text);
            for (int i = 0; i < repeat; ++i) std::cout << bytes;
            std::cout << std::flush;
        }
        if (const auto text = variable("FAKE_VOR_STDERR")) {
            const std::string bytes = unescape(*text);
            for (int i = 0; i < repeat; ++i) std::cerr << bytes;
            std::cerr << std::flush;
        }
        if (const auto pid = variable("FAKE_VOR_HAND_STDOUT")) {
            std::cerr << "handed stdout as " << child::hand_stdout_to(*pid) << "\n" << std::flush;
        }
        if (const auto leave = variable("FAKE_VOR_LEAVE")) {
            const int count = std::stoi(variable("FAKE_VOR_LEAVE_COUNT").value_or("1"));
            for (int i = 0; i < count; ++i) {
                child::leave_running(*leave == "detached", variable("FAKE_VOR_LEAVE_MS").value_or("3000"),
                                     variable("FAKE_VOR_LEAVE_MARK").value_or(""));
            }
        }
        if (const auto storm = variable("FAKE_VOR_FORK_STORM")) {
            child::fork_storm(static_cast<unsigned>(std::stoul(*storm)));
        }
        if (const auto chains = variable("FAKE_VOR_FORK_CHAINS")) {
            child::fork_chains(static_cast<unsigned>(std::stoul(*chains)));
        }
        if (const auto ready = variable("FAKE_VOR_READY")) write(from_utf8(*ready), "ready\n");
        if (const auto go = variable("FAKE_VOR_GO")) {
            std::ifstream file(from_utf8(*go), std::ios::binary);
            if (!file) throw std::runtime_error("fake_vor: cannot open " + *go);
            file.ignore(std::numeric_limits<std::streamsize>::max());
        }
        if (const auto how = variable("FAKE_VOR_KILL_PARENT")) {
            if (*how != "kill" && *how != "stop")
                throw std::runtime_error("FAKE_VOR_KILL_PARENT: not kill or stop: " + *how);
            child::signal_parent(*how == "stop");
        }
        if (const auto sleep = variable("FAKE_VOR_SLEEP_MS")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(*sleep)));
        }
        if (const auto signal = variable("FAKE_VOR_SIGNAL")) std::raise(std::stoi(*signal));
        if (variable("FAKE_VOR_CRASH")) child::crash();
        return std::stoi(variable("FAKE_VOR_EXIT").value_or("0"));
    } catch (const child::SystemRefused& error) {
        std::cerr << "fake_vor: the system refused: " << error.what() << "\n";
        return 125;
    } catch (const std::exception& error) {
        std::cerr << "fake_vor: " << error.what() << "\n";
        return 125;
    }
}

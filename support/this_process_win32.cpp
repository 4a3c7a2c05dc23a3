// Win32 half of this_process.hpp: this process's environment, command line
// and executable, in UTF-8; the allocator has no setting to tune.

#include "support/this_process.hpp"

#include "support/win32.hpp"
#include "support/windows_args.hpp"

namespace support {

std::optional<std::string> get_env(const std::string& name) {
    const std::wstring wide_name = win32::to_wide(name);
    std::wstring value(256, L'\0');
    while (true) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        // An empty value also gives 0, but leaves the error unset.
        if (length == 0) {
            if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return win32::to_utf8(value);
        }
        value.resize(length);  // the size needed, terminator included
    }
}

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    for (const std::wstring& entry : win32::environment_strings()) entries.push_back(win32::to_utf8(entry));
    return entries;
}

std::vector<std::string> command_line_arguments(int, char**) {
    // Split as the C runtime split it for main, not by CommandLineToArgvW,
    // whose shell32 brings in user32: under Wine a process with user32 puts
    // its children on the visible desktop, where a crash waits on a dialog.
    return read_windows_command_line(win32::to_utf8(::GetCommandLineW()));
}

std::filesystem::path current_executable(std::string_view) {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) win32::throw_last_error("find the path of this executable");
        // A path that fills the buffer may have been cut short.
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string_view executable_suffix() {
    return ".exe";
}

char path_list_separator() {
    return ';';
}

bool is_runnable_file(const std::filesystem::path& path) noexcept {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

void expect_threads_at_once(std::size_t /*at_once*/) noexcept {}

}  // namespace support

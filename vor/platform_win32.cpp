// Win32 half of platform.hpp: arguments and variables read in UTF-16, as the C runtime's narrow ones lose letters.
#include "vor/platform.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

namespace vor {
namespace {

struct LocalFreer {
    void operator()(wchar_t** block) const noexcept { ::LocalFree(block); }
};

// vor's own, not support::win32's: vor stands in for a CLI built elsewhere
// and shares no code with the harness that judges it.
// Unpaired surrogates, which UTF-8 cannot hold, become U+FFFD.
std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

}  // namespace

void use_binary_standard_input() noexcept {
    ::_setmode(::_fileno(stdin), _O_BINARY);
}

std::vector<std::string> command_line_arguments(int, char**) {
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!wide) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot split the command line");
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide.get()[i]));
    return args;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    std::wstring wide_name;
    for (const char* c = name; *c != '\0'; ++c) wide_name += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    std::wstring value(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        // 0 is both "unset" and "set to nothing"; only the error tells them apart.
        if (got == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        if (got < value.size()) {
            value.resize(got);
            return std::filesystem::path(value);
        }
        // Too small: `got` is the size needed, the terminating null included.
        value.assign(got, L'\0');
    }
}

}  // namespace vor

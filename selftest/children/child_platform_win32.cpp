// Win32 half of child_platform.hpp: the narrow argv and environment are in
// the ANSI code page, so both are read in UTF-16 and converted.

#include "child_platform.hpp"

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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace child {
namespace {

// The children's own converters, not support::win32's: the children are
// witnesses independent of the support code the self-tests judge, so they
// share none of it.
std::string to_utf8(std::wstring_view wide) {
    // The API fails on a length of zero, which would look like a conversion error below, so an
    // empty string is answered here.
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    // The first call only measures, the second fills. The length is passed explicitly, so no
    // terminating NUL is counted: a lone U+20AC gives 3. With flags 0 an unpaired surrogate is
    // replaced, not refused, which is why raw_environment does not come through here.
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) throw std::runtime_error("cannot convert to UTF-8");
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // Counts UTF-16 units, not characters: four UTF-8 bytes for a character beyond U+FFFF give 2.
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (needed <= 0) throw std::runtime_error("cannot convert to UTF-16");
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), needed);
    return wide;
}

}  // namespace

// Must run before the first byte passes through the streams, as the mode does not undo translation
// already done; fake_vor's main calls it first.
void binary_stdio() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::vector<std::string> arguments(int, char**) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) throw std::runtime_error("cannot parse the command line");
    std::vector<std::string> args;
    // Starts at 1 to leave out the program name, as the POSIX half does.
    for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

std::vector<std::string> environment() {
    wchar_t* block = ::GetEnvironmentStringsW();
    std::vector<std::string> entries;
    // The block is a run of NUL-ended entries closed by an empty one. For A=1, BC=2 the steps are
    // 4 and 5 units, and the walk stops on the extra NUL.
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';) {
        const std::wstring_view text(entry);
        entries.push_back(to_utf8(text));
        entry += text.size() + 1;
    }
    if (block != nullptr) ::FreeEnvironmentStringsW(block);
    return entries;
}

std::string raw_environment() {
    wchar_t* block = ::GetEnvironmentStringsW();
    std::string bytes;
    for (const wchar_t* unit = block; unit != nullptr && *unit != L'\0';) {
        const std::wstring_view entry(unit);
        // Splits each unit without converting it, so ill-formed text survives: U+20AC becomes the
        // bytes AC 20.
        for (const wchar_t c : entry) bytes.append({static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)});
        bytes.append(2, '\0');
        unit += entry.size() + 1;
    }
    if (block != nullptr) ::FreeEnvironmentStringsW(block);
    return bytes;
}

std::optional<std::string> variable(const std::string& name) {
    const std::wstring wide_name = to_wide(name);
    // With no buffer the call returns the room needed, NUL included, so a variable set to nothing
    // gives 1 and only an unset one gives 0.
    const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
    // The second call returns the length without the NUL: for "abc", needed is 4 and length 3. The
    // cut keeps a stray NUL out of the result.
    value.resize(length);
    return to_utf8(value);
}

std::vector<std::string> stray_pipes() {
    // Handle values are multiples of four and stay low in processes this
    // small; GetProcessHandleCount cannot bound the walk, as Wine's gives 0.
    std::vector<std::string> pipes;
    const HANDLE standard[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                               ::GetStdHandle(STD_ERROR_HANDLE)};
    // Probes 4, 8 and so on up to 8188; values that are no open handle fail GetHandleInformation
    // and are skipped.
    for (std::uintptr_t value = 4; value < stray_pipe_limit; value += 4) {
        const auto handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        // An inherited handle keeps its inherit flag, so a handle without it was opened by this
        // process itself.
        if (!::GetHandleInformation(handle, &flags) || (flags & HANDLE_FLAG_INHERIT) == 0) continue;
        if (std::find(std::begin(standard), std::end(standard), handle) != std::end(standard)) continue;
        if (::GetFileType(handle) == FILE_TYPE_PIPE) pipes.push_back(std::to_string(value));
    }
    return pipes;
}

void hold_at_file_size_limit() {
    throw std::runtime_error("Windows has no file size limit to hold a write at");
}

// Raised rather than provoked: Wine maps the page at address zero, so a
// write through a null pointer goes through there.
void fork_storm(unsigned) {
    throw std::runtime_error("a fork storm needs fork, which Windows has not");
}

// Throws even for a count of 0, where the POSIX half simply returns; fake_vor reports it with exit
// code 125.
void fork_chains(unsigned) {
    throw std::runtime_error("fork chains need fork, which Windows has not");
}

void signal_parent(bool) {
    throw std::runtime_error("signalling the parent needs POSIX signals");
}

void crash() {
    ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    // Keeps the header's [[noreturn]] promise should the raise ever come back.
    std::abort();
}

void leave_running(bool detached, const std::string& ms, const std::string& mark) {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    // The quotes keep a path with spaces in one piece and an empty mark as an argument of its own,
    // since main takes the leftover role only with exactly three arguments. Nothing inside is
    // escaped, so mark must hold no quote and not end in a backslash.
    std::wstring line = L"\"" + self + L"\" --leftover " + to_wide(ms) + L" \"" + to_wide(mark) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Wine has been seen to fail a start with ERROR_INTERNAL_ERROR while
    // many processes start at once; the others are Windows short of memory
    // or handles for now.
    const auto refused = [](DWORD error) {
        return error == ERROR_INTERNAL_ERROR || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
               error == ERROR_NO_SYSTEM_RESOURCES || error == ERROR_COMMITMENT_LIMIT;
    };
    // Waits 20, 40, 80 and 160 ms between the five tries, 300 ms in all.
    for (int tries = 1;; ++tries) {
        // CreateProcessW may write into the command line, so it gets the string's own mutable
        // buffer.
        if (::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, detached ? FALSE : TRUE,
                             detached ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup, &info)) {
            break;
        }
        // Read at once, before another call can overwrite it.
        const DWORD error = ::GetLastError();
        const std::string reason = "cannot start a leftover: error " + std::to_string(error);
        if (!refused(error)) throw std::runtime_error(reason);
        if (tries == refused_tries) {
            // SystemRefused is itself a std::runtime_error, so a caller that tells the two apart
            // must catch it first.
            throw SystemRefused(reason + " (each of " + std::to_string(refused_tries) + " tries)");
        }
        ::Sleep(10u << tries);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
}

std::string hand_stdout_to(const std::string& pid) {
    // Duplicating into the target needs only this one access right.
    const HANDLE target = ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(std::stoul(pid)));
    if (target == nullptr) throw std::runtime_error("cannot open process " + pid);
    HANDLE copy = nullptr;
    // The copy belongs to the target process: its value means nothing here, and closing our handle
    // to the process leaves it open. A pipe behind it stays open for writing until the target
    // closes the copy or ends, even after this process is gone.
    const BOOL done = ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_OUTPUT_HANDLE), target, &copy, 0,
                                        FALSE, DUPLICATE_SAME_ACCESS);
    ::CloseHandle(target);
    if (!done) throw std::runtime_error("cannot hand stdout to process " + pid);
    return std::to_string(reinterpret_cast<std::uintptr_t>(copy));
}

}  // namespace child

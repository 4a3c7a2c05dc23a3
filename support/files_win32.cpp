// Win32 half of file_output.hpp: files and devices opened with CreateFileW,
// errors as the system gives them; CreateProcessW hands a child only the
// handles it lists.

#include "support/file_output.hpp"
#include "support/files.hpp"

#include "support/utf8.hpp"
#include "support/win32.hpp"
#include "support/windows_devices.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace support::file_output {
namespace {

namespace fs = std::filesystem;

// Others may read a file while it is written, and remove it: the new file
// beside a report is removed by another thread when an interrupt ends the
// process, and goes once the handle closes.
constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_DELETE;

// Through the extended-length form, which reaches beyond MAX_PATH; a device
// name and a relative path stay as they are.
HANDLE open_handle(const fs::path& path, DWORD sharing_mode, DWORD disposition) {
    return ::CreateFileW(win32::extended_path(path).c_str(), GENERIC_WRITE, sharing_mode, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

[[noreturn]] void fail(std::string_view what, const fs::path& path, DWORD error) {
    win32::throw_error(error, std::string(what).append(path_to_utf8(path)), path_to_utf8(path));
}

}  // namespace

struct OutputFile::Native {
    win32::UniqueHandle handle;
};

OutputFile::OutputFile(fs::path path, std::unique_ptr<Native> native)
    : path_(std::move(path)), native_(std::move(native)) {}

OutputFile::OutputFile(const fs::path& path, Open how) : path_(path), native_(std::make_unique<Native>()) {
    // A device is shared as it is used from elsewhere: a console, NUL.
    const HANDLE handle = how == Open::truncate ? open_handle(path, sharing, CREATE_ALWAYS)
                                                : open_handle(path, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) fail("write ", path, ::GetLastError());
    native_->handle.reset(handle);
}

std::optional<OutputFile> OutputFile::create_new(const fs::path& path) {
    const HANDLE handle = open_handle(path, sharing, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
        fail("create ", path, error);
    }
    auto native = std::make_unique<Native>();
    native->handle.reset(handle);
    return OutputFile(path, std::move(native));
}

OutputFile::OutputFile(OutputFile&& other) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept = default;
OutputFile::~OutputFile() = default;

std::error_code OutputFile::write_all(const char* data, std::size_t count) noexcept {
    while (count > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(native_->handle.get(), data, piece, &written, nullptr)) {
            return {static_cast<int>(::GetLastError()), std::system_category()};
        }
        // A success that took nothing would be asked again for good.
        if (written == 0) return {ERROR_WRITE_FAULT, std::system_category()};
        data += written;
        count -= written;
    }
    return {};
}

std::error_code OutputFile::close() noexcept {
    const HANDLE handle = native_->handle.release();
    if (!::CloseHandle(handle)) return {static_cast<int>(::GetLastError()), std::system_category()};
    return {};
}

bool in_place_by_name(const fs::path& path) {
    return windows_device_path(path.native());
}

void check_in_place(const fs::path&) {}

void check_replace_target(const fs::path& path) {
    // What the rename needs of the old file: to delete it, which a program
    // that opened it without FILE_SHARE_DELETE forbids until it closes it.
    const win32::UniqueHandle target(::CreateFileW(win32::extended_path(path).c_str(), DELETE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (target.valid()) return;
    const DWORD error = ::GetLastError();
    // A file that is not there yet holds nothing; anything else is for the write to find.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        win32::throw_error(error, "replace " + path_to_utf8(path) + " (another program holds it open)",
                           path_to_utf8(path));
    }
}

void rename_over(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(win32::extended_path(from).c_str(), win32::extended_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = ::GetLastError();
        win32::throw_error(error, "rename " + path_to_utf8(from) + " to " + path_to_utf8(to), path_to_utf8(to));
    }
}

}  // namespace support::file_output

namespace support {

std::filesystem::path file_system_path(const std::filesystem::path& path) {
    return std::filesystem::path(win32::extended_path(path));
}

}  // namespace support

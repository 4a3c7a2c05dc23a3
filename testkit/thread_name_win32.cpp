// Win32 half of thread_name.hpp: SetThreadDescription, found at run time as older Windows and Wine lack it.
#include "testkit/thread_name.hpp"

#include <windows.h>

#include <string>

namespace testkit {

void set_current_thread_name(std::string_view name) noexcept {
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) {
        return;
    }
    // Going through void(*)() keeps GCC's -Wcast-function-type quiet on
    // mingw-w64; MSVC accepts either form.
    const auto describe = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetThreadDescription")));
    if (describe == nullptr || name.empty()) {
        return;
    }
    try {
        const int size = static_cast<int>(name.size());
        const int wide_size = MultiByteToWideChar(CP_UTF8, 0, name.data(), size, nullptr, 0);
        if (wide_size <= 0) {
            return;
        }
        std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, name.data(), size, wide.data(), wide_size);
        describe(GetCurrentThread(), wide.c_str());
    } catch (...) {
        // Out of memory for a courtesy name: leave the thread unnamed.
    }
}

}  // namespace testkit

// Win32 half of thread_name.hpp: SetThreadDescription, found at run time as older Windows and Wine lack it.
#include "testkit/thread_name.hpp"

#include "support/win32.hpp"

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
        describe(GetCurrentThread(), support::win32::to_wide(name).c_str());
    } catch (...) {
        // No memory or no conversion for a courtesy name: leave the thread unnamed.
    }
}

}  // namespace testkit

#pragma once

// This test process on Windows: a variable of its environment set for one
// scope, and whether Wine runs it. Windows only.

#include "support/win32.hpp"

#include <optional>
#include <string>
#include <utility>

// Sets or, with no value, removes a variable of this process for one scope.
class ScopedVariable {
public:
    ScopedVariable(std::wstring name, const wchar_t* value) : name_(std::move(name)) {
        const DWORD needed = ::GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
        if (needed > 0) {
            std::wstring old(needed, L'\0');
            old.resize(::GetEnvironmentVariableW(name_.c_str(), old.data(), needed));
            old_ = std::move(old);
        }
        ::SetEnvironmentVariableW(name_.c_str(), value);
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// Whether this process runs under Wine, whose ntdll says so.
inline bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What the Windows build of the suite carries besides its code.

#include "support/win32.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

// Opens two built suite executables as data, copies the manifest out of each and looks for the
// long-path element in it. read_manifest makes the Windows calls and returns any failure as an
// assertion result, so the test stops at the first executable it cannot read. ModuleFreer lets a
// unique_ptr own the module handle and release it on every return.
struct ModuleFreer {
    void operator()(HMODULE module) const noexcept { ::FreeLibrary(module); }
};

// The program's own manifest (resource 1 of type RT_MANIFEST) in the
// executable `path`, or why there is none.
testing::AssertionResult read_manifest(const std::wstring& path, std::string& manifest) {
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer> module(
        ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module)
        return testing::AssertionFailure() << "cannot load: " << support::win32::error_message(::GetLastError());
    const HRSRC found = ::FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (found == nullptr) return testing::AssertionFailure() << "it has no manifest";
    const HGLOBAL loaded = ::LoadResource(module.get(), found);
    const void* bytes = loaded == nullptr ? nullptr : ::LockResource(loaded);
    if (bytes == nullptr) return testing::AssertionFailure() << "its manifest cannot be read";
    // Resource bytes have no terminating NUL, so the size must be given. They lie inside the
    // loaded module, so they are copied out before it is freed.
    manifest.assign(static_cast<const char*>(bytes), ::SizeofResource(module.get(), found));
    return testing::AssertionSuccess();
}

TEST(Manifest, TheSuiteSaysItTakesLongPaths) {
    for (const std::string_view suite : {NEW_ALARM_INTAKE_PATH, NEW_ALARM_INTAKE_ODD_PATH}) {
        std::string manifest;
        ASSERT_TRUE(read_manifest(support::win32::to_wide(suite), manifest)) << suite;
        // Compared as exact text: other spacing or a namespace prefix fails here.
        EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                                "true</longPathAware>"),
                  std::string::npos)
            << suite << ":\n"
            << manifest;
    }
}

}  // namespace

// Windows' reserved device names in paths, judged on every platform.

#include "support/windows_devices.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The path in UTF-8 for a failure message; the rule reads UTF-16.
std::string shown(const std::wstring& path) {
    std::string text;
    for (const wchar_t c : path) text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

TEST(WindowsDevicePath, TellsDevicesFromFilesAsWindowsOpensThem) {
    struct Case {
        std::wstring path;
        bool device;
    };
    const std::vector<Case> cases = {
        // Each DOS device name, in any case, with or without an extension.
        {L"NUL", true},
        {L"nul", true},
        {L"Con", true},
        {L"PRN", true},
        {L"aux", true},
        {L"COM1", true},
        {L"com9", true},
        {L"LPT1", true},
        {L"lpt9.log", true},
        {L"COM\u00B9", true},
        {L"LPT\u00B3.txt", true},
        {L"nul.xml", true},
        {L"NUL.report.xml", true},
        {L"NUL .xml", true},
        {L"NUL   ", true},
        {L"NUL:", true},
        {L"CONOUT$", true},
        {L"conin$", true},
        {L"C:\\x\\CONOUT$", true},
        {L"CONOUT$.xml", false},
        {L"CONOUT", false},
        {L"CONIN$x", false},
        {L"NUL.", true},
        // As the last component of any path but a UNC or extended-length one.
        {L"C:\\x\\NUL", true},
        {L"C:\\x\\nul.xml", true},
        {L"C:/reports/con.xml", true},
        {L"reports\\AUX", true},
        {L"..\\prn.xml", true},
        {L"\\reports\\COM3", true},
        {L"C:NUL", true},
        {L"c:lpt2.txt", true},
        {L"\\\\server\\share\\NUL", false},
        {L"\\\\?\\C:\\reports\\NUL", false},
        // The device namespace, either separator, but not a volume's files.
        {L"\\\\.\\NUL", true},
        {L"\\\\.\\COM10", true},
        {L"\\\\.\\pipe\\report", true},
        {L"//./nul", true},
        {L"\\\\.\\PhysicalDrive0", true},
        {L"\\\\.\\C:\\reports\\x.xml", false},
        {L"\\\\.\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\x.xml", false},
        {L"\\\\.\\C:", true},
        // Names that only look like devices.
        {L"report.xml", false},
        {L"NULL", false},
        {L"NU", false},
        {L"CONSOLE.xml", false},
        {L"COM0", false},
        {L"COM10", false},
        {L"LPT", false},
        {L"COMA", false},
        {L" NUL", false},
        {L"xNUL", false},
        {L"nul\\report.xml", false},
        {L"C:\\NUL\\report.xml", false},
        {L"report.nul", false},
        {L"C:", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::windows_device_path(c.path), c.device) << "path: " << shown(c.path);
    }
}

}  // namespace

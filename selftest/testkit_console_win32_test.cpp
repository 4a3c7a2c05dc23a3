// The report on a Windows console: text goes as UTF-16, whatever the code
// page; a pipe or a file gets the bytes. The console tests need standard
// output to be a console: CTest runs this program once more on a
// pseudo-terminal, where Wine gives it one, with CONSOLE_REQUIRED=1.

#include "testkit/console_win32.hpp"

#include "support/temp_dir.hpp"
#include "support/this_process.hpp"
#include "support/win32.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using support::win32::UniqueHandle;

TEST(ConsoleWriter, APipeOrAFileTakesTheBytesInstead) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
    const UniqueHandle read_end(read);
    const UniqueHandle write_end(write);
    EXPECT_EQ(testkit::console_writer(write_end.get()), nullptr);

    const support::TempDir temp = support::TempDir::create();
    const UniqueHandle file(::CreateFileW((temp.path() / "report.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    EXPECT_EQ(testkit::console_writer(file.get()), nullptr);
    EXPECT_EQ(testkit::console_writer(nullptr), nullptr);
    EXPECT_EQ(testkit::console_writer(INVALID_HANDLE_VALUE), nullptr);
}

// Standard output when it is a console, or null.
HANDLE console_output() {
    const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// Where the cursor is now: what is written next starts there.
COORD cursor(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(console, &info);
    return info.dwCursorPosition;
}

// `count` characters of the console from `from` on.
std::wstring shown_at(HANDLE console, COORD from, std::size_t count) {
    std::wstring text(count, L'\0');
    DWORD got = 0;
    ::ReadConsoleOutputCharacterW(console, text.data(), static_cast<DWORD>(count), from, &got);
    text.resize(got);
    return text;
}

#define REQUIRE_CONSOLE(console)                                                                    \
    if ((console) == nullptr) {                                                                     \
        if (support::get_env("CONSOLE_REQUIRED") == "1") FAIL() << "standard output is no console"; \
        GTEST_SKIP() << "standard output is no console";                                            \
    }

TEST(ConsoleWriter, AConsoleGetsTheTextAsUtf16AndKeepsItsCodePage) {
    const HANDLE console = console_output();
    REQUIRE_CONSOLE(console);
    const UINT code_page = ::GetConsoleOutputCP();
    const COORD start = cursor(console);
    {
        const auto writer = testkit::console_writer(console);
        ASSERT_NE(writer, nullptr);
        std::ostream out(writer.get());
        // A byte at a time, flushed after each as the report flushes, so that
        // every sequence arrives cut; then an invalid byte, and a sequence
        // that the end cuts short.
        const std::string_view text = "\xC3\xA9t\xC3\xA9 \xC5\xBE \xE2\x82\xAC!";
        for (const char byte : text) {
            out.write(&byte, 1);
            out.flush();
        }
        out << "\xFF.\xE2\x82";
        out.flush();
        EXPECT_TRUE(out.good());
    }
    EXPECT_EQ(shown_at(console, start, 11), L"\u00E9t\u00E9 \u017E \u20AC!\uFFFD.\uFFFD");
    EXPECT_EQ(::GetConsoleOutputCP(), code_page);
    std::cout << std::endl;
}

TEST(ConsoleReport, TheRunnersReportShowsOnAConsoleAsWritten) {
    const HANDLE console = console_output();
    REQUIRE_CONSOLE(console);
    const COORD start = cursor(console);
    // The demo's standard output and error are this console; its filter
    // matches no test, so it warns naming the filter on standard error.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = L"\"" + std::filesystem::path(TESTKIT_DEMO_PATH).native() + L"\" \u00E9t\u00E9-\u017E";
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        << support::win32::error_message(::GetLastError());
    const UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    const std::wstring expected = L"warning: no test matches \"\u00E9t\u00E9-\u017E\"";
    EXPECT_EQ(shown_at(console, start, expected.size()), expected);
}

}  // namespace

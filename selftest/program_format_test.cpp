// support::program_format: the kind of program a file's first bytes begin.

#include "support/program_format.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first 20 bytes of an ELF header for `machine`, in the byte order
// `data` names (1 little-endian, 2 big-endian).
std::string elf_header(unsigned machine, char data) {
    // The literal is split because E is a hex digit: written as one, the escape would swallow it.
    // Five bytes here, one for `data` and twelve NULs make 18, so the machine number starts at
    // offset 18.
    std::string head = std::string(
                           "\x7f"
                           "ELF\x02",
                           5) +
                       data + std::string(12, '\0');
    // The number takes two bytes: 183 (0x00B7) goes out as B7 00 when little-endian, 21 (0x0015)
    // as 00 15 when big-endian.
    head += data == 2 ? std::string{static_cast<char>(machine >> 8), static_cast<char>(machine & 0xFF)}
                      : std::string{static_cast<char>(machine & 0xFF), static_cast<char>(machine >> 8)};
    // Pads the 20 bytes to 64, the size of a 64-bit ELF header.
    return head + std::string(44, '\0');
}

TEST(ProgramFormat, NamesTheProgramsOfOtherSystemsAndNothingElse) {
    const struct {
        std::string label;
        // A std::string, since the heads hold NUL bytes that a plain C string would end at.
        std::string head;
        // Empty where no program is recognised, as for the six-byte ELF head that stops before its
        // machine number.
        std::string expected;
    } cases[] = {
        {"a Windows program", "MZ\x90" + std::string(61, '\0'), "a Windows program"},
        {"AArch64, little-endian", elf_header(183, 1), "an ELF program for AArch64"},
        {"x86-64", elf_header(62, 1), "an ELF program for x86-64"},
        {"64-bit PowerPC, big-endian", elf_header(21, 2), "an ELF program for 64-bit PowerPC"},
        {"a machine without a name here", elf_header(999, 1), "an ELF program for machine 999"},
        {"a 64-bit macOS program", std::string("\xCF\xFA\xED\xFE", 4) + std::string(60, '\0'), "a macOS program"},
        {"a universal macOS program", std::string("\xCA\xFE\xBA\xBE", 4) + std::string(60, '\0'), "a macOS program"},
        {"an ELF header cut short",
         "\x7f"
         "ELF\x02\x01",
         ""},
        {"a script", "#!/bin/sh\necho hi\n", ""},
        {"text", "hello", ""},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining cases run after a mismatch, and the label tells which one
        // failed.
        EXPECT_EQ(support::program_format(c.head), c.expected) << c.label;
    }
}

TEST(ProgramFormat, ReadsTheFileAndSaysNothingOfOneItCannotRead) {
    const support::TempDir dir = support::TempDir::create();
    support::write_file(dir.path() / "vor.exe", "MZ\x90\x00" + std::string(200, 'x'));
    EXPECT_EQ(support::program_format_of(dir.path() / "vor.exe"), "a Windows program");
    // A missing file and a directory both yield an empty string; an exception would fail the test.
    EXPECT_EQ(support::program_format_of(dir.path() / "missing"), "");
    EXPECT_EQ(support::program_format_of(dir.path()), "");
}

}  // namespace

// program_format.hpp: the executable formats by their magic numbers, and the
// ELF machines by the numbers of the System V ABI.

#include "support/program_format.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <utility>

namespace support {
namespace {

// Names an executable's format from its leading bytes: program_format_of reads up to 64 of them,
// and program_format matches their magic numbers, looking an ELF machine up in this table.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 12> elf_machines{{
    {3, "x86"},
    {8, "MIPS"},
    {20, "PowerPC"},
    {21, "64-bit PowerPC"},
    {22, "IBM Z"},
    {40, "ARM"},
    {43, "SPARC V9"},
    {62, "x86-64"},
    {183, "AArch64"},
    {243, "RISC-V"},
    {258, "LoongArch"},
    {2, "SPARC"},
}};

}  // namespace

std::string program_format(std::string_view head) {
    if (head.starts_with("MZ")) return "a Windows program";
    // Plain char may be signed: uncast, a byte such as 0xCF would sign-extend and spoil the
    // numbers joined below.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(head[at]); };
    // Byte 19 is the last one read here, hence 20. The literal is split because the hex escape
    // would swallow the E.
    if (head.size() >= 20 && head.starts_with("\x7f"
                                              "ELF")) {
        // e_machine, in the byte order EI_DATA names: 1 little-endian, 2 big.
        const std::uint16_t machine = byte(5) == 2 ? static_cast<std::uint16_t>(byte(18) << 8 | byte(19))
                                                   : static_cast<std::uint16_t>(byte(19) << 8 | byte(18));
        for (const auto& [number, name] : elf_machines) {
            if (number == machine) return "an ELF program for " + std::string(name);
        }
        return "an ELF program for machine " + std::to_string(machine);
    }
    if (head.size() >= 4) {
        const std::uint32_t magic = static_cast<std::uint32_t>(byte(0)) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        // Magic is built first byte highest, so both byte orders are listed: CF FA ED FE gives
        // 0xCFFAEDFE.
        for (const std::uint32_t macho : {0xFEEDFACEu, 0xFEEDFACFu, 0xCEFAEDFEu, 0xCFFAEDFEu, 0xCAFEBABEu}) {
            if (magic == macho) return "a macOS program";
        }
    }
    return {};
}

std::string program_format_of(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string head(64, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Drops the zero padding after a short read, which would otherwise count as content; a failed
    // open leaves head empty.
    head.resize(static_cast<std::size_t>(file.gcount()));
    return program_format(head);
}

}  // namespace support

#include "support/utf8.hpp"

#include "support/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace support {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `p`, or 0 when the bytes
// there are not one. When 0, `*bad_len` holds the length of the maximal
// subpart to replace: the longest prefix that could still have begun a
// well-formed sequence, at least one byte.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end, std::size_t* bad_len) {
    const unsigned char lead = *p;
    std::size_t need;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        *bad_len = 1;
        return 0;
    }
    std::size_t have = 1;
    for (; have < need; ++have) {
        if (p + have == end) break;
        const unsigned char c = p[have];
        const unsigned char min = have == 1 ? lo : 0x80;
        const unsigned char max = have == 1 ? hi : 0xBF;
        if (c < min || c > max) break;
    }
    if (have == need) return need;
    *bad_len = have;
    return 0;
}

// The first byte in [p, end) that is not ASCII, or `end`.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
    // 32 bytes a step, as four words whose high bits are tested together:
    // output is mostly ASCII, and this keeps it at memory speed.
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    while (end - p >= 32) {
        std::uint64_t words[4];
        std::memcpy(words, p, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) & high_bits) break;
        p += 32;
    }
    while (p != end && *p < 0x80) ++p;
    return p;
}

bool is_continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// Where to cut `bytes` near `wanted` so that decoding the parts one by one
// gives what decoding the whole does: before a byte that is no continuation
// byte, or after three of them, as no well-formed sequence and no maximal
// subpart holds more.
std::size_t part_end(std::string_view bytes, std::size_t wanted) {
    if (wanted >= bytes.size()) return bytes.size();
    std::size_t end = wanted;
    for (int run = 0; end < bytes.size() && run < 3 && is_continuation(static_cast<unsigned char>(bytes[end])); ++run) {
        ++end;
    }
    return end;
}

}  // namespace

void append_decoded(std::string& text, Bytes&& bytes) {
    // Large enough that the calls cost nothing beside the copy, small enough
    // that the memory both hold at once stays small.
    constexpr std::size_t part = std::size_t{1} << 20;
    // Reserved memory is only counted once written; valid text then never
    // moves while it is appended.
    text.reserve(text.size() + bytes.size());
    bytes.drain([&](std::string_view rest) {
        const std::size_t end = part_end(rest, part);
        text += decode_lossy(rest.substr(0, end)).view();
        return end;
    });
}

Text decode_lossy(std::string_view bytes) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = begin + bytes.size();
    std::string text;
    const unsigned char* copied = begin;  // bytes before this are in `text`
    const unsigned char* p = begin;
    while (true) {
        p = skip_ascii(p, end);
        if (p == end) break;
        std::size_t bad_len = 0;
        if (const std::size_t len = sequence_length(p, end, &bad_len)) {
            p += len;
            continue;
        }
        if (text.empty()) text.reserve(bytes.size() + 16);
        text.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(p - copied));
        text.append(replacement);
        p += bad_len;
        copied = p;
    }
    if (copied == begin) return Text::borrowed(bytes);
    text.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(end - copied));
    return Text::owned(std::move(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

namespace {

bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string cut_middle(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t head = limit / 2;
    std::size_t tail = text.size() - limit / 2;
    while (head > 0 && continuation(text[head])) --head;
    while (tail < text.size() && continuation(text[tail])) ++tail;
    return std::string(text.substr(0, head)) + "\n[... " + std::to_string(tail - head) + " bytes left out ...]\n" +
           std::string(text.substr(tail));
}

}  // namespace support

// utf8.hpp: the one UTF-8 decoder, skipping ASCII 32 bytes a step, and what
// stands on it: lossy decoding, appending a capture piece by piece, cutting text
// in the middle, and paths to and from UTF-8. Pure.

#include "support/utf8.hpp"

#include "support/bytes.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

namespace support {
namespace {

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

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where to cut `bytes` near `wanted` so that decoding the parts one by one
// gives what decoding the whole does: before a byte that is no continuation
// byte, or after three of them, as no well-formed sequence and no maximal
// subpart holds more.
std::size_t part_end(std::string_view bytes, std::size_t wanted) {
    if (wanted >= bytes.size()) return bytes.size();
    std::size_t end = wanted;
    for (int run = 0; end < bytes.size() && run < 3 && is_continuation(bytes[end]); ++run) {
        ++end;
    }
    return end;
}

}  // namespace

Utf8Sequence decode_front(std::string_view bytes) {
    if (bytes.empty()) return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0, 1, false};
    }
    for (std::size_t i = 1; i < need; ++i) {
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (i == bytes.size() || byte(i) < min || byte(i) > max) return {0, i, false};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, need, true};
}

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
        const Utf8Sequence sequence =
            decode_front(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
        if (sequence.valid) {
            p += sequence.length;
            continue;
        }
        if (text.empty()) text.reserve(bytes.size() + 16);
        text.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(p - copied));
        text.append(replacement_character);
        p += sequence.length;
        copied = p;
    }
    if (copied == begin) return Text::borrowed(bytes);
    text.append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(end - copied));
    return Text::owned(std::move(text));
}

std::size_t complete_utf8_prefix(std::string_view bytes) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = begin + bytes.size();
    // A sequence is at most four bytes long: its lead is among the last four.
    const unsigned char* lead = end;
    while (lead != begin && end - lead < 4) {
        --lead;
        if (!is_continuation(*lead)) break;
    }
    if (lead == end || is_continuation(*lead)) return bytes.size();
    const Utf8Sequence last =
        decode_front(std::string_view(reinterpret_cast<const char*>(lead), static_cast<std::size_t>(end - lead)));
    if (!last.valid && *lead >= 0xC2 && *lead <= 0xF4 && lead + last.length == end) {
        return static_cast<std::size_t>(lead - begin);
    }
    return bytes.size();
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string cut_middle(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t head = limit / 2;
    std::size_t tail = text.size() - limit / 2;
    while (head > 0 && is_continuation(text[head])) --head;
    while (tail < text.size() && is_continuation(text[tail])) ++tail;
    return std::string(text.substr(0, head)) + "\n[... " + std::to_string(tail - head) + " bytes left out ...]\n" +
           std::string(text.substr(tail));
}

std::string cut_middle(std::string_view text, std::size_t limit, std::size_t lines) {
    const std::size_t count =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + (text.ends_with('\n') ? 0 : 1);
    if (text.size() <= limit && count <= lines) return std::string(text);
    // The start: within limit/2 bytes, up to the end of its lines/2-th line,
    // else of its last whole line.
    std::size_t head = std::min(limit / 2, text.size());
    std::size_t seen = 0;
    std::size_t line_end = std::string_view::npos;
    for (std::size_t i = 0; i < head; ++i) {
        if (text[i] != '\n') continue;
        line_end = i + 1;
        if (++seen == lines / 2) break;
    }
    if (line_end != std::string_view::npos) head = line_end;
    // The end: within the last limit/2 bytes, from the start of its last
    // lines/2 lines, else of its first whole line.
    std::size_t tail = text.size() - std::min(limit / 2, text.size() - head);
    seen = 0;
    std::size_t line_start = std::string_view::npos;
    for (std::size_t i = text.size() - (text.ends_with('\n') ? 1 : 0); i-- > tail;) {
        if (text[i] != '\n') continue;
        line_start = i + 1;
        if (++seen == lines / 2) break;
    }
    if (line_start != std::string_view::npos) tail = line_start;
    while (head > 0 && is_continuation(text[head])) --head;
    while (tail < text.size() && is_continuation(text[tail])) ++tail;
    const std::string_view start = text.substr(0, head);
    return std::string(start) + (start.ends_with('\n') || start.empty() ? "" : "\n") + "[... " +
           std::to_string(tail - head) + " bytes left out ...]\n" + std::string(text.substr(tail));
}

std::string visible_escape(char32_t c) {
    char digits[8];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long>(c), 16);
    return "\\u{" + std::string(digits, error == std::errc{} ? end : digits) + "}";
}

std::string escape_controls(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const Utf8Sequence sequence = decode_front(text);
        const char32_t c = sequence.code_point;
        const bool line_end = c == '\r' && text.size() > 1 && text[1] == '\n';
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        if (sequence.valid && control && c != '\t' && c != '\n' && !line_end) {
            shown += visible_escape(c);
        } else {
            shown += text.substr(0, sequence.length);
        }
        text.remove_prefix(sequence.length);
    }
    return shown;
}

}  // namespace support

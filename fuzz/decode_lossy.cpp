// Fuzzes support::decode_lossy and support::decode_front, which it and the
// JUnit report's escaping decode with, against a decoder built here from the
// UTF-8 encoding itself: a well-formed sequence is the shortest-form encoding
// of a scalar value, and each maximal subpart (the longest prefix of one that
// the input holds, or else a single byte) becomes one U+FFFD.

#include "support/utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Up to four bytes and their count in one number, the key of the sets below.
std::uint64_t key(std::string_view bytes) {
    std::uint64_t value = bytes.size();
    for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

std::string encode(std::uint32_t scalar) {
    std::string out;
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
    return out;
}

// Every well-formed sequence with its scalar value, and every proper prefix of one.
struct Tables {
    std::unordered_map<std::uint64_t, std::uint32_t> whole;
    std::unordered_set<std::uint64_t> prefixes;

    Tables() {
        for (std::uint32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
            if (scalar >= 0xD800 && scalar <= 0xDFFF) continue;
            const std::string bytes = encode(scalar);
            whole.emplace(key(bytes), scalar);
            for (std::size_t n = 1; n < bytes.size(); ++n) prefixes.insert(key(bytes.substr(0, n)));
        }
    }

    bool is_whole(std::string_view bytes) const { return whole.count(key(bytes)) != 0; }
    std::uint32_t scalar(std::string_view whole_sequence) const { return whole.at(key(whole_sequence)); }
    bool is_prefix(std::string_view bytes) const { return prefixes.count(key(bytes)) != 0; }
};

const Tables& tables() {
    static const Tables built;
    return built;
}

// How many bytes at the front of `rest` form a well-formed sequence; 0 when none do.
std::size_t whole_length(std::string_view rest) {
    for (std::size_t n = 1; n <= std::min<std::size_t>(4, rest.size()); ++n) {
        if (tables().is_whole(rest.substr(0, n))) return n;
    }
    return 0;
}

// How many bytes at the front of `rest`, which holds no well-formed sequence
// there, one U+FFFD replaces.
std::size_t maximal_subpart(std::string_view rest) {
    for (std::size_t n = std::min<std::size_t>(3, rest.size()); n > 1; --n) {
        if (tables().is_prefix(rest.substr(0, n))) return n;
    }
    return 1;
}

std::string reference_decode(std::string_view bytes) {
    std::string text;
    while (!bytes.empty()) {
        if (const std::size_t n = whole_length(bytes)) {
            text.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            continue;
        }
        text.append(replacement);
        bytes.remove_prefix(maximal_subpart(bytes));
    }
    return text;
}

bool is_valid(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = whole_length(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "decode_lossy: %s\n", what);
    std::abort();
}

// decode_front at every step along `bytes`: each sequence's code point and
// length, and each maximal subpart's length.
void check_fronts(std::string_view bytes) {
    check(support::decode_front({}).length == 0, "decode_front takes something from no bytes");
    while (!bytes.empty()) {
        const support::Utf8Sequence front = support::decode_front(bytes);
        if (const std::size_t n = whole_length(bytes)) {
            check(front.valid && front.length == n, "decode_front misses a well-formed sequence");
            check(front.code_point == tables().scalar(bytes.substr(0, n)), "decode_front reads a wrong code point");
        } else {
            check(!front.valid && front.length == maximal_subpart(bytes),
                  "decode_front's invalid part is not the maximal subpart");
        }
        bytes.remove_prefix(front.length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const support::Text text = support::decode_lossy(input);
    const std::string_view decoded = text;
    check(is_valid(decoded), "the result is not valid UTF-8");
    check(!is_valid(input) || (decoded.data() == input.data() && decoded.size() == input.size()),
          "valid input came back as anything but a view of itself");
    check(decoded == reference_decode(input), "the result differs from the maximal-subpart decoding");
    check_fronts(input);
    return 0;
}

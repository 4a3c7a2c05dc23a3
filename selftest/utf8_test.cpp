// The one UTF-8 decoder: each maximal invalid subpart replaced once, valid
// input handed on uncopied, and the helpers that cut, append and hold back text.

#include "support/utf8.hpp"
#include "support/bytes.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// U+FFFD as its three UTF-8 bytes. Expected texts spell each replacement through r, so a row shows
// how many subparts the decoder should have found.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

// Returns count replacement characters in a row: r(2) is six bytes and stands for two separate
// invalid subparts.
std::string r(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += fffd;
    return text;
}

// The length is how far a caller steps, whether the front is valid or not. In E2 82 ( the 82 may
// follow E2 but the parenthesis may not, so the invalid front is 2 bytes long. In E0 80 80 the
// second byte is already out of range after E0, so it is 1. Empty input gives length 0, so a loop
// that advances by the length must stop on empty input itself.
TEST(DecodeFront, ReadsOneSequenceOrTheMaximalSubpartOneReplacementStandsFor) {
    struct Case {
        std::string bytes;
        std::size_t length;
        bool valid;
        char32_t code_point;  // when valid
    };
    const Case cases[] = {
        {"A and more", 1, true, U'A'},
        {std::string("\0x", 2), 1, true, 0},
        {"\xC3\xA9x", 2, true, 0xE9},
        {"\xE2\x82\xAC", 3, true, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, true, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, true, 0x10FFFF},
        {"\x80\x80", 1, false, 0},
        {"\xC0\xAF", 1, false, 0},      // overlong lead
        {"\xE0\x80\x80", 1, false, 0},  // overlong three-byte form
        {"\xED\xA0\x80", 1, false, 0},  // surrogate
        {"\xE2\x82(", 2, false, 0},
        {"\xF0\x9F\x98", 3, false, 0},  // cut short at the end
        {"", 0, false, 0},
    };
    for (const Case& c : cases) {
        const support::Utf8Sequence front = support::decode_front(c.bytes);
        EXPECT_EQ(front.length, c.length) << "input of " << c.bytes.size() << " bytes";
        EXPECT_EQ(front.valid, c.valid) << "input of " << c.bytes.size() << " bytes";
        // The code point of an invalid front is not checked, so the zeros in those rows promise
        // nothing.
        if (c.valid) {
            EXPECT_EQ(static_cast<std::uint32_t>(front.code_point), static_cast<std::uint32_t>(c.code_point));
        }
    }
}

// Decoding resumes at the byte that broke a sequence, not after it: E2 82 E2 82 AC gives one
// replacement and then a whole euro sign. F0 9F 98 could have begun a valid character and counts
// once, while in ED A0 80 no byte can join the one before it, which makes three.
TEST(DecodeLossy, ReplacesEachMaximalInvalidSubpartOnce) {
    // Expected values are what Python's bytes.decode("utf-8", "replace") gives.
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A literal is split after an escape when a hex digit follows, because \x takes every hex
    // digit after it: \x80 and A written together would be one escape. Text that holds a NUL
    // passes its length, since construction from a bare literal would end at the NUL.
    const std::vector<Case> cases = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\x80", r(1)},
        {"\xFF\xFE", r(2)},
        {"\xC0\xAF", r(2)},          // overlong lead
        {"\xE0\x80\xAF", r(3)},      // overlong three-byte form
        {"\xED\xA0\x80", r(3)},      // surrogate
        {"\xF4\x90\x80\x80", r(4)},  // above U+10FFFF
        {"\xF0\x9F\x98", r(1)},      // truncated at the end
        {"a\xE2\x82", "a" + r(1)},
        {"\xE2\x82\xE2\x82\xAC", r(1) + "\xE2\x82\xAC"},
        {"\xF1\x80\x80"
         "A",
         r(1) + "A"},
        {"\xC2", r(1)},
        {"\xF5\x80", r(2)},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
        {"NEW-ALARM-SCHEDULED\xFF ok", "NEW-ALARM-SCHEDULED" + r(1) + " ok"},
        {"0123456789abcdef\x80"
         "0123456789abcdef",
         "0123456789abcdef" + r(1) + "0123456789abcdef"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::decode_lossy(c.bytes).view(), c.text) << "input of " << c.bytes.size() << " bytes";
    }
}

TEST(DecodeLossy, HandsValidInputOnWithoutACopy) {
    const support::Bytes valid("NEW-ALARM-SCHEDULED id=test-id \xE2\x82\xAC");
    // Equal data pointers show that the text views the caller's own buffer. The invalid input
    // below cannot do so: its one bad byte becomes three, so 10 bytes grow to 12.
    EXPECT_EQ(support::decode_lossy(valid).view().data(), valid.data());
    const support::Bytes invalid("bad \xFF byte");
    const support::Text repaired = support::decode_lossy(invalid);
    EXPECT_NE(repaired.view().data(), invalid.data());
    EXPECT_EQ(repaired, "bad " + r(1) + " byte");
}

// The limit is shared between the two ends and does not count the marker, so a limit of 0 still
// yields the marker. With limit 4 each end may hold 2 bytes; in the row with "é" the second of
// them would split the character, so each end keeps 1 byte and 7 of the 9 are left out. Text
// exactly as long as the limit comes back unchanged.
TEST(CutMiddle, KeepsBothEndsWholeCharactersAndCountsWhatItLeftOut) {
    const struct {
        std::string text;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"short", 5, "short"},
        {"0123456789", 4, "01\n[... 6 bytes left out ...]\n89"},
        // "é" is two bytes: neither end may keep half of one.
        {"a\xC3\xA9"
         "bcd"
         "\xC3\xA9z",
         4, "a\n[... 7 bytes left out ...]\nz"},
        {"abcdef", 0, "\n[... 6 bytes left out ...]\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::cut_middle(c.text, c.limit), c.expected) << c.text;
    }
}

// Both limits are shared between the ends: 4 lines means two from each, so nine lines of 2 bytes
// lose the middle 10 bytes. With 12 bytes, each end has 6 and keeps one whole 5-byte line. Only
// when no line edge lies within an end's share is a line itself cut, as with the 10-byte runs. A
// line break is added before the marker only after a head that stops inside a line, so an empty
// head gets none.
TEST(CutMiddle, WithALineLimitCutsAtLineEdgesAndStillWithinTheBytes) {
    const auto numbered = [](int count) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
        return text;
    };
    const struct {
        std::string label;
        std::string text;
        std::size_t limit;
        std::size_t lines;
        std::string expected;
    } cases[] = {
        {"within both limits", numbered(4), 100, 4, numbered(4)},
        {"one line too many, without a final line end", numbered(4) + "5", 100, 4,
         "1\n2\n[... 2 bytes left out ...]\n4\n5"},
        {"many short lines", numbered(9), 100, 4, "1\n2\n[... 10 bytes left out ...]\n8\n9\n"},
        {"few lines but too many bytes: whole lines within the bytes", "aaaa\nbbbb\ncccc\ndddd\n", 12, 40,
         "aaaa\n[... 10 bytes left out ...]\ndddd\n"},
        {"one line longer than the bytes", std::string(10, 'x') + "\n" + std::string(10, 'y'), 8, 4,
         "xxxx\n[... 13 bytes left out ...]\nyyyy"},
        {"a two-byte character at the edge", "\xC3\xA9\xC3\xA9\xC3\xA9", 3, 4, "[... 6 bytes left out ...]\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::cut_middle(c.text, c.limit, c.lines), c.expected) << c.label;
    }
}

// A CR survives only directly before a line feed; alone or as the last byte it is escaped. C1
// controls are recognised as decoded characters, so the two bytes C2 9B appear as the single code
// point 9b.
TEST(EscapeControls, ShowsWhatWouldSteerAConsoleAndKeepsLinesAndText) {
    const struct {
        std::string label;
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain text, tabs, line ends and Windows line ends", "a\tb\nc\r\nd\xC3\xA9", "a\tb\nc\r\nd\xC3\xA9"},
        {"an ANSI sequence", "\x1b[2Jgone", "\\u{1b}[2Jgone"},
        {"a CR that repaints the line", "shown\rhidden", "shown\\u{d}hidden"},
        {"NUL, DEL and a C1 CSI", std::string("a\0b\x7f c\xC2\x9B", 8), "a\\u{0}b\\u{7f} c\\u{9b}"},
        {"a CR at the very end", "end\r", "end\\u{d}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::escape_controls(c.text), c.expected) << c.label;
    }
}

TEST(AppendDecoded, EqualsDecodeLossyAcrossPartsAndEmptiesTheBytes) {
    // Sequences valid, cut short and overlong, placed across the points where
    // the decoding is split into parts (every MiB), with runs of
    // continuation bytes longer than any sequence among them.
    const std::vector<std::string> pieces = {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82",     "\x80\x80\x80\x80\x80",
                                             "\xC3",         "\xF4\x90\x80\x80", "\xED\xA0\x80", "a"};
    // Shortening the filler by 0 to 7 bytes puts the 1 MiB mark that many bytes into the pieces,
    // so it falls at every offset within the first three-byte and four-byte sequences.
    for (std::size_t shift = 0; shift < 8; ++shift) {
        std::string input(std::size_t{1} << 20, 'x');
        input.resize(input.size() - shift);
        for (int round = 0; round < 3; ++round) {
            for (const std::string& piece : pieces) input += piece;
        }
        input += std::string(std::size_t{1} << 20, 'y');
        for (const std::string& piece : pieces) input += piece;
        // Decoding the whole input at once gives the reference. The "head:" prefix shows that text
        // already present is kept.
        const std::string expected = "head:" + support::decode_lossy(input).str();
        std::string text = "head:";
        support::Bytes bytes(input);
        support::append_decoded(text, std::move(bytes));
        EXPECT_EQ(text.size(), expected.size()) << "shift " << shift;
        // Compared as a bool because a failed string comparison would print two texts of over 2
        // MiB each.
        EXPECT_TRUE(text == expected) << "shift " << shift;
        // std::move is only a cast, so the bytes are empty here because append_decoded took or
        // cleared them.
        EXPECT_TRUE(bytes.empty());
    }
}

// The result counts the bytes that can be written now; the rest wait for more input. After "a", F0
// 9F 98 may still become a character, so only 1 byte is released. E0 80 can never become one, so
// all 3 go out. As a sequence has at most four bytes, no more than three are ever held back.
TEST(CompleteUtf8Prefix, HoldsBackOnlyASequenceTheNextBytesCouldComplete) {
    struct Case {
        std::string_view bytes;
        std::size_t whole;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"plain", 5},
        {"\xC3\xA9t\xC3\xA9", 5},
        {"t\xC3", 1},
        {"\xE6\x97", 0},
        {"a\xF0\x9F\x98", 1},
        {"a\xF0\x9F\x98\x80", 5},
        // Never to be completed: written now, to show as U+FFFD.
        {"a\xC0", 2},
        {"a\xFF", 2},
        {"a\x80", 2},
        {"a\xE0\x80", 3},
        {"a\xED\xA0", 3},
        {"a\xF4\x90", 3},
        {"\x80\x80\x80\x80", 4},
        {"a\xE6\x97\xA5\xE6", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::complete_utf8_prefix(c.bytes), c.whole) << testing::PrintToString(std::string(c.bytes));
    }
}

}  // namespace

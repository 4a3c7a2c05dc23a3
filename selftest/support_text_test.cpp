/*
 * Pins down, by exact expected values, how bytes become valid UTF-8, how long text is shortened,
 * how shell arguments and exit statuses are written, and how environment entries are merged and
 * sorted. The table tests pass each row through one function and compare the whole result. The
 * buffer tests follow a cycle: ask for room, write into it, commit what was written, then view or
 * drain it. Decoding in parts is judged against decode_lossy, so that test is only as good as the
 * decode_lossy table. The tests share no mutable state.
 */
#include "support/bytes.hpp"
#include "support/environment.hpp"
#include "support/exit_status.hpp"
#include "support/posix_args.hpp"
#include "support/utf8.hpp"
#include "support/windows_case.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

// Lets the tables state a repair as a count: r(3) is three replacement characters in a row, nine
// bytes.
std::string r(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += fffd;
    return text;
}

TEST(DecodeLossy, ReplacesEachMaximalInvalidSubpartOnce) {
    // Expected values are what Python's bytes.decode("utf-8", "replace") gives.
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A subpart is the longest beginning of a sequence that could still have become valid. F0 9F
    // 98 lacks only its last byte, so it is replaced once; in E0 80 AF the 80 may not follow E0,
    // so all three bytes are replaced singly. Some literals are split because a letter such as A
    // after \x80 would be read as another hex digit. The text with a NUL gives its length, or it
    // would end there.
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
    // Equal pointers show that the result is a view into the input, so the Bytes must outlive the
    // Text made from it. Only input that needs repair gets storage of its own.
    EXPECT_EQ(support::decode_lossy(valid).view().data(), valid.data());
    const support::Bytes invalid("bad \xFF byte");
    const support::Text repaired = support::decode_lossy(invalid);
    EXPECT_NE(repaired.view().data(), invalid.data());
    EXPECT_EQ(repaired, "bad " + r(1) + " byte");
}

TEST(CutMiddle, KeepsBothEndsWholeCharactersAndCountsWhatItLeftOut) {
    // The limit counts the bytes kept, half at each end, and not the note between them, so a
    // result can be longer than its input. In the third row two bytes at each end would split both
    // "é", so each end falls back to one byte: 9 - 2 leaves 7 left out.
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

TEST(QuotePosixArg, QuotesWhatAShellWouldSplitOrExpand) {
    // Plain words, with signs such as + and / in them, stay bare. A space, $ or * brings on the
    // quotes, within which a shell takes them literally.
    const std::pair<std::string, std::string> cases[] = {
        {"new-alarm", "new-alarm"},
        {"+1h", "+1h"},
        {"/tmp/.tmpAb12/msg.txt", "/tmp/.tmpAb12/msg.txt"},
        {"", "''"},
        {"C:/Program Files/Git/jub-plan-phase 19", "'C:/Program Files/Git/jub-plan-phase 19'"},
        {"it's", "'it'\\''s'"},
        {"$HOME*", "'$HOME*'"},
    };
    for (const auto& [arg, quoted] : cases) {
        EXPECT_EQ(support::quote_posix_arg(arg), quoted);
    }
    EXPECT_EQ(support::posix_command_line("/bin/vor x", {"a b", "c"}), "'/bin/vor x' 'a b' c");
}

TEST(Bytes, GrowsKeepingEveryByteWritten) {
    // Odd-sized pieces, so that growth happens at every offset within a page.
    support::Bytes bytes;
    std::string expected;
    // The sizes run 1, 10, 37, 118 and so on, wrapping below about 100000, until 24 MiB are
    // written.
    for (std::size_t piece = 1; expected.size() < (24u << 20); piece = piece * 3 % 100003 + 7) {
        const std::span<char> room = bytes.spare(piece);
        ASSERT_GE(room.size(), piece);
        // Both loops produce the same letters. Here expected has not grown yet, so i is added to
        // its size; in the loop after commit it grows by one each time, and its size alone is
        // enough.
        for (std::size_t i = 0; i < piece; ++i) room[i] = static_cast<char>('a' + (expected.size() + i) % 26);
        bytes.commit(piece);
        for (std::size_t i = 0; i < piece; ++i) expected += static_cast<char>('a' + (expected.size()) % 26);
    }
    EXPECT_TRUE(bytes.view() == expected);

    support::Bytes moved = std::move(bytes);
    EXPECT_EQ(moved.size(), expected.size());
    // The source of a move must be empty, not just in some valid state.
    EXPECT_TRUE(bytes.empty());
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(support::Bytes("abc"), "abc");
}

TEST(Bytes, ReadRoomGrowsOnlyOnceLessThanAPageIsLeft) {
    constexpr std::size_t chunk = 64 * 1024;
    support::Bytes bytes;
    EXPECT_EQ(bytes.capacity(), 0u);
    // The first request has no capacity to draw on, so it must allocate at least a whole chunk.
    ASSERT_GE(bytes.read_room(chunk).size(), chunk);
    const std::size_t capacity = bytes.capacity();
    // A short read, as most streams make, leaves the buffer as it is.
    bytes.commit(26);
    // The room offered is all that is left, even where that is less than the chunk asked for: the
    // request sets the size only when the buffer grows.
    EXPECT_EQ(bytes.read_room(chunk).size(), capacity - 26);
    EXPECT_EQ(bytes.capacity(), capacity);
    // Nearly full, it grows so that the next read can still be large.
    bytes.commit(capacity - 26 - 100);
    EXPECT_GE(bytes.read_room(chunk).size(), chunk);
    EXPECT_GT(bytes.capacity(), capacity);
}

TEST(Bytes, DrainHandsOverEveryByteInOrderAndEndsEmpty) {
    std::string expected;
    for (int i = 0; i < 3 * 4096 + 123; ++i) expected += static_cast<char>('a' + i % 26);
    support::Bytes bytes(expected);
    std::string seen;
    std::vector<std::size_t> offered;
    // The taker returns how many bytes it took and is offered the rest again. The 12411 bytes,
    // taken at most 5000 at a time, are therefore offered as 12411, 7411 and 2411.
    bytes.drain([&](std::string_view rest) {
        offered.push_back(rest.size());
        const std::size_t take = std::min<std::size_t>(rest.size(), 5000);
        seen.append(rest.substr(0, take));
        return take;
    });
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(offered, (std::vector<std::size_t>{12411, 7411, 2411}));
    EXPECT_TRUE(bytes.empty());
    // Draining also gives up the memory, whereas clear is only checked for emptiness above.
    EXPECT_EQ(bytes.capacity(), 0u);
}

TEST(Bytes, DrainLeavesTheBufferEmptyWhenTheTakerThrows) {
    support::Bytes bytes(std::string(10000, 'x'));
    // The buffer is emptied and its memory released even though nothing was taken, so a caller
    // cannot try again with the same bytes.
    EXPECT_THROW(bytes.drain([](std::string_view) -> std::size_t { throw std::runtime_error("taker failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.capacity(), 0u);
}

TEST(AppendDecoded, EqualsDecodeLossyAcrossPartsAndEmptiesTheBytes) {
    // Sequences valid, cut short and overlong, placed across the points where
    // the decoding is split into parts (every MiB), with runs of
    // continuation bytes longer than any sequence among them.
    const std::vector<std::string> pieces = {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82",     "\x80\x80\x80\x80\x80",
                                             "\xC3",         "\xF4\x90\x80\x80", "\xED\xA0\x80", "a"};
    for (std::size_t shift = 0; shift < 8; ++shift) {
        std::string input(std::size_t{1} << 20, 'x');
        // Shortening the run of x moves the pieces across the 1 MiB mark one byte at a time. With
        // shift 5 the mark falls after E2 82 AC F0 9F, in the middle of a valid four-byte
        // sequence.
        input.resize(input.size() - shift);
        for (int round = 0; round < 3; ++round) {
            for (const std::string& piece : pieces) input += piece;
        }
        input += std::string(std::size_t{1} << 20, 'y');
        for (const std::string& piece : pieces) input += piece;
        // The "head:" in front shows that the decoded text is appended and what was there is kept.
        const std::string expected = "head:" + support::decode_lossy(input).str();
        std::string text = "head:";
        support::Bytes bytes(input);
        support::append_decoded(text, std::move(bytes));
        EXPECT_EQ(text.size(), expected.size()) << "shift " << shift;
        EXPECT_TRUE(text == expected) << "shift " << shift;
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(DescribeExitStatus, AlwaysCarriesTheNumberAndNamesKnownCauses) {
    EXPECT_EQ(support::describe({0, 0}), "exit code: 0");
    EXPECT_EQ(support::describe({2, 0}), "exit code: 2");
    // A nonzero second field is the signal and decides the wording; the 137, which is 128 + 9, is
    // then not mentioned.
    EXPECT_EQ(support::describe({137, 9}), "signal: 9 (SIGKILL)");
    EXPECT_EQ(support::describe({134, 6}), "signal: 6 (SIGABRT)");
    // Large codes also appear in hex, with a name if the value is a known one; the next line has a
    // value without a name.
    EXPECT_EQ(support::describe({3221225477u, 0}), "exit code: 3221225477 (0xC0000005 STATUS_ACCESS_VIOLATION)");
    EXPECT_EQ(support::describe({0xC0DEC0DEu, 0}), "exit code: 3235823838 (0xC0DEC0DE)");
    const support::ExitStatus killed{137, 9};
    EXPECT_FALSE(killed.success());
}

TEST(MergeEnvironment, OverridesReplaceTheSameNameOnce) {
    using support::NameCase;
    const std::vector<std::pair<std::string, std::string>> overrides = {{"HOME", "/sandbox"},
                                                                        {"RIX_HOME", "/sandbox/rix"}};
    struct Case {
        std::vector<std::string> inherited;
        NameCase name_case;
        std::vector<std::string> merged;
    };
    // An override takes the place of the first entry with its name, in its own spelling; later
    // entries of that name are dropped, and overrides that matched nothing go to the end in their
    // order. So Home=x, PATH=/bin, home=y, ignoring case, gives HOME=/sandbox, PATH=/bin and then
    // RIX_HOME. Names match whole, so HOMEPATH is not HOME; an entry without "=" is all name; and
    // a leading "=" does not end the name.
    const std::vector<Case> cases = {
        {{"PATH=/bin", "HOME=/root", "LANG=C"},
         NameCase::sensitive,
         {"PATH=/bin", "HOME=/sandbox", "LANG=C", "RIX_HOME=/sandbox/rix"}},
        {{"Home=x", "PATH=/bin"},
         NameCase::sensitive,
         {"Home=x", "PATH=/bin", "HOME=/sandbox", "RIX_HOME=/sandbox/rix"}},
        {{"Home=x", "PATH=/bin", "home=y"},
         NameCase::insensitive,
         {"HOME=/sandbox", "PATH=/bin", "RIX_HOME=/sandbox/rix"}},
        {{"=C:=C:\\work", "HOMEPATH=\\", "HOME"},
         NameCase::insensitive,
         {"=C:=C:\\work", "HOMEPATH=\\", "HOME=/sandbox", "RIX_HOME=/sandbox/rix"}},
        {{"RIX_HOME=old=value", "HOME=a", "HOME=b"}, NameCase::sensitive, {"RIX_HOME=/sandbox/rix", "HOME=/sandbox"}},
        {{}, NameCase::sensitive, {"HOME=/sandbox", "RIX_HOME=/sandbox/rix"}},
        {{"rix_home=1", "Rix_Home=2", "HOMEPATH=x"},
         NameCase::insensitive,
         {"RIX_HOME=/sandbox/rix", "HOMEPATH=x", "HOME=/sandbox"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::merge_environment(c.inherited, overrides, c.name_case), c.merged)
            << "first inherited entry: " << (c.inherited.empty() ? "none" : c.inherited.front());
    }
}

TEST(MergeEnvironment, MatchesNamesAsWindowsDoesBeyondAscii) {
    using support::NameCase;
    // "\u00E4rger" and "\u00C4RGER", "\u0436" and "\u0416" are one name each to
    // Windows; dotless i, long s and sharp s have no uppercase partner there.
    const std::vector<std::string> inherited = {"\xC3\xA4rger=1", "\xD0\xB6=2", "H\xC4\xB1ME=3", "\xC5\xBFTR=4",
                                                "STRA\xC3\x9F"
                                                "E=5"};
    const std::vector<std::pair<std::string, std::string>> overrides = {
        {"\xC3\x84RGER", "a"}, {"\xD0\x96", "b"}, {"HIME", "c"}, {"STR", "d"}, {"STRASSE", "e"}};
    // The first two overrides replace entries in place. The other three match nothing and are
    // appended, so five inherited entries become eight.
    EXPECT_EQ(support::merge_environment(inherited, overrides, NameCase::insensitive),
              (std::vector<std::string>{"\xC3\x84RGER=a", "\xD0\x96=b", "H\xC4\xB1ME=3", "\xC5\xBFTR=4",
                                        "STRA\xC3\x9F"
                                        "E=5",
                                        "HIME=c", "STR=d", "STRASSE=e"}));
}

TEST(WindowsUpcase, MapsEachCodeUnitTheWayWindowsCompares) {
    struct Case {
        char16_t unit;
        char16_t upper;
    };
    auto make_case = [](char16_t unit, char16_t upper) { return Case{unit, upper}; };
    // The rows include units where a simple rule fails: 0x00F7 is the division sign amid lowercase
    // letters and stays, 0x00FF goes to 0x0178 and not 0x20 down, and the titlecase 0x01C5 and
    // final sigma 0x03C2 stay as they are. Surrogates map to themselves.
    const std::vector<Case> cases = {
        make_case(u'a', u'A'),     make_case(u'z', u'Z'),     make_case(u'A', u'A'),     make_case(u'_', u'_'),
        make_case(u'=', u'='),     make_case(0x00E9, 0x00C9), make_case(0x00FF, 0x0178), make_case(0x00F7, 0x00F7),
        make_case(0x00DF, 0x00DF), make_case(0x00B5, 0x00B5), make_case(0x0101, 0x0100), make_case(0x0100, 0x0100),
        make_case(0x0131, 0x0131), make_case(0x017F, 0x017F), make_case(0x01C6, 0x01C4), make_case(0x01C5, 0x01C5),
        make_case(0x03C9, 0x03A9), make_case(0x03C2, 0x03C2), make_case(0x0436, 0x0416), make_case(0x0450, 0x0400),
        make_case(0x10D0, 0x1C90), make_case(0x1E01, 0x1E00), make_case(0x24D0, 0x24B6), make_case(0x2C65, 0x023A),
        make_case(0xA7C1, 0xA7C0), make_case(0xFF41, 0xFF21), make_case(0xFF5A, 0xFF3A), make_case(0xD801, 0xD801),
        make_case(0xDC28, 0xDC28), make_case(0xFFFF, 0xFFFF),
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(support::windows_upcase(c.unit)), static_cast<int>(c.upper))
            << "code unit " << std::hex << static_cast<int>(c.unit);
    }
    // UTF-8 goes to UTF-16 first: a supplementary letter stays two surrogates,
    // untouched, and invalid bytes read as U+FFFD.
    EXPECT_EQ(support::windows_upcase(std::string_view("r\xC3\xA9x\xF0\x90\x90\xA8\xFF")),
              (std::u16string{u'R', 0x00C9, u'X', 0xD801, 0xDC28, 0xFFFD}));
}

TEST(SortWindowsEnvironment, OrdersByUppercaseCodeUnitsKeepingEqualNamesInOrder) {
    // Uppercase, not lowercase: 'B' comes before '_', which comes before 'b'.
    // UTF-16, not code points: a surrogate pair comes before U+FF21.
    const std::vector<std::string> entries = {"path=C:\\bin",
                                              "=C:=C:\\work",
                                              "Home=x",
                                              "A_B=1",
                                              "AB=2",
                                              "\xEF\xBC\xA1=3",
                                              "\xF0\x90\x90\x80=4",
                                              "\xC3\xA9t\xC3\xA9=5",
                                              "\xC3\x89T\xC3\x89=6",
                                              "=ExitCode=00000000",
                                              "Zed=7",
                                              "a=8"};
    EXPECT_EQ(support::sort_windows_environment(entries),
              (std::vector<std::string>{"=C:=C:\\work", "=ExitCode=00000000", "a=8", "AB=2", "A_B=1", "Home=x",
                                        "path=C:\\bin", "Zed=7", "\xC3\xA9t\xC3\xA9=5", "\xC3\x89T\xC3\x89=6",
                                        "\xF0\x90\x90\x80=4", "\xEF\xBC\xA1=3"}));
}

}  // namespace

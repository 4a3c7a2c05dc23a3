#pragma once

// The one UTF-8 decoder: bytes to valid text, invalid sequences replaced as
// the Unicode standard recommends. Pure.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace support {

class Bytes;

// Text decoded from bytes: a view of the bytes themselves when they were
// valid UTF-8, so that no copy is made, else a repaired copy of its own. A
// view lives only as long as the bytes it came from.
class Text {
public:
    static Text borrowed(std::string_view valid) { return Text(valid, std::nullopt); }
    static Text owned(std::string text) { return Text({}, std::move(text)); }

    std::string_view view() const noexcept { return owned_ ? std::string_view(*owned_) : borrowed_; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    bool contains(std::string_view part) const noexcept { return view().find(part) != std::string_view::npos; }

    friend bool operator==(const Text& text, std::string_view other) noexcept { return text.view() == other; }

private:
    Text(std::string_view borrowed, std::optional<std::string> owned) : borrowed_(borrowed), owned_(std::move(owned)) {}

    std::string_view borrowed_;
    std::optional<std::string> owned_;
};

// U+FFFD REPLACEMENT CHARACTER in UTF-8, what stands for bytes that are not.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The UTF-8 sequence at the front of some bytes, as decode_front reads it.
struct Utf8Sequence {
    char32_t code_point = 0;  // when valid
    std::size_t length = 0;   // bytes it takes up
    bool valid = false;
};

// The well-formed sequence at the front of `bytes`: its code point and
// length. When the bytes there are none, `valid` is false and `length` is
// that of the maximal subpart that decode_lossy replaces by one U+FFFD: the
// longest prefix that could still begin a well-formed sequence, at least one
// byte. Empty `bytes` give length 0. Pure.
Utf8Sequence decode_front(std::string_view bytes);

// Returns `bytes` as UTF-8 text with every maximal invalid subpart replaced
// by U+FFFD (the result Python's bytes.decode("utf-8", "replace") gives).
// Valid input comes back as a view of `bytes`, which must outlive the result.
Text decode_lossy(std::string_view bytes);

// Temporary bytes would be gone before the view of them is used.
Text decode_lossy(Bytes&& bytes) = delete;

// `text` (valid UTF-8) unchanged when it holds at most `limit` bytes; else
// about its first and last limit/2 bytes, never splitting a character, with
// "\n[... N bytes left out ...]\n" between them. Pure.
std::string cut_middle(std::string_view text, std::size_t limit);

// The same, with at most `lines` lines too: a text of more is cut as well,
// and then the start ends and the end begins at a line's edge, each at most
// lines/2 lines and limit/2 bytes long (a line longer than that is cut
// where the bytes run out), "[... N bytes left out ...]" on a line between
// them. Pure.
std::string cut_middle(std::string_view text, std::size_t limit, std::size_t lines);

// "\u{HEX}": how a character that must not reach a console or a report
// raw is shown instead, as Rust's escape_unicode writes it. Pure.
std::string visible_escape(char32_t c);

// `text` (valid UTF-8) as a console may show it: each control character
// (C0, DEL and C1) but tab and line feed shown as visible_escape does, so
// that a program's ESC, CR or NUL cannot move the cursor, repaint a line or
// cut the report short; a CR just before a line feed stays, as the line end
// Windows programs write. Pure.
std::string escape_controls(std::string_view text);

// Appends `bytes` to `text` decoded as decode_lossy does, emptying `bytes`
// as it goes, so that the two never both hold the whole content: the way to
// put a large capture into a message. Throws std::bad_alloc, and then
// `bytes` is empty and `text` holds a part.
void append_decoded(std::string& text, Bytes&& bytes);

// How many bytes at the front of `bytes` end where a UTF-8 sequence ends:
// all of them but a last sequence that was cut short and that the bytes to
// come could still complete. For text that arrives in parts. Pure.
std::size_t complete_utf8_prefix(std::string_view bytes);

// A path as UTF-8 text, whatever the platform's native encoding.
std::string path_to_utf8(const std::filesystem::path& path);

// A path from UTF-8 text, whatever the platform's native encoding.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace support

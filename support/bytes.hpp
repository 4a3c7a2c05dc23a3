#pragma once

// Bytes, the buffer a child's captured output lands in; its memory comes from
// pages.hpp, and it knows nothing of processes or text.

#include <cstddef>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace support {

// A growable buffer for captured output. Up to a pipe's worth it lives on the
// heap; past that its memory comes straight from the system and grows in
// place (remapped on Linux, committed inside a reserved range on Windows), so
// growing never copies more than that first piece, and pages are only
// touched when written. Large buffers use huge pages where the system offers
// them. Move-only; not thread-safe.
class Bytes {
public:
    Bytes() noexcept = default;
    explicit Bytes(std::string_view text);
    Bytes(Bytes&& other) noexcept;
    Bytes& operator=(Bytes&& other) noexcept;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes();

    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // Bytes that fit before the buffer must grow; 0 until the first spare().
    std::size_t capacity() const noexcept { return capacity_; }
    std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    // A copy, for code that wants a std::string: explicit, as the capture
    // itself never makes one.
    explicit operator std::string() const { return str(); }

    std::size_t find(std::string_view part, std::size_t from = 0) const noexcept { return view().find(part, from); }
    std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
    bool starts_with(std::string_view part) const noexcept { return view().starts_with(part); }
    bool ends_with(std::string_view part) const noexcept { return view().ends_with(part); }

    // Room for at least `wanted` more bytes after the content, growing the
    // buffer when needed; bytes written there count once commit() is called.
    // Throws std::bad_alloc.
    std::span<char> spare(std::size_t wanted);

    // Room for the next read from a stream: what is left while that is at
    // least a page, so a short first read costs no growth; otherwise spare(chunk).
    std::span<char> read_room(std::size_t chunk);

    // Adds `count` bytes, written into the room spare() returned, to the content.
    void commit(std::size_t count) noexcept { size_ += count; }

    // Drops the content and keeps the memory.
    void clear() noexcept { size_ = 0; }

    // Hands the content to `take` front to back, and each part's memory back
    // to the system once `take` has used it, so that a copy `take` makes and
    // this buffer never both hold the whole content. `take` gets what is not
    // used yet and returns how many bytes of it it used, at least one. Leaves
    // the buffer empty and without memory, also when `take` throws.
    void drain(const std::function<std::size_t(std::string_view)>& take);

    friend bool operator==(const Bytes& bytes, std::string_view text) noexcept { return bytes.view() == text; }
    friend std::ostream& operator<<(std::ostream& out, const Bytes& bytes) { return out << bytes.view(); }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace support

// Bytes of bytes.hpp: a buffer up to a pipe's worth on the heap, a larger one in
// pages.hpp's pages, grown in place and handed back page by page as drain() goes.

#include "support/bytes.hpp"

#include "support/pages.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace support {
namespace {

// One pipe's worth, and the step in which small buffers start.
constexpr std::size_t first_capacity = 64 * 1024;

// Buffers this small come from the heap: most captures are a line or two,
// and a mapping of their own would cost two system calls, the second of
// which makes every processor running this process flush its address cache.
bool from_heap(std::size_t capacity) {
    return capacity <= first_capacity;
}

char* allocate(std::size_t capacity) {
    if (!from_heap(capacity)) return pages::allocate(capacity);
    char* const data = static_cast<char*>(std::malloc(capacity));
    if (data == nullptr) throw std::bad_alloc();
    return data;
}

char* grow(char* data, std::size_t old_capacity, std::size_t new_capacity) {
    if (!from_heap(old_capacity)) return pages::grow(data, old_capacity, new_capacity);
    char* const grown = allocate(new_capacity);
    std::memcpy(grown, data, old_capacity);
    std::free(data);
    return grown;
}

void release(char* data, std::size_t capacity) noexcept {
    if (from_heap(capacity)) {
        std::free(data);
    } else {
        pages::release(data, capacity);
    }
}

}  // namespace

Bytes::Bytes(std::string_view text) {
    if (text.empty()) return;
    const std::span<char> room = spare(text.size());
    std::memcpy(room.data(), text.data(), text.size());
    commit(text.size());
}

Bytes::Bytes(Bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) release(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Bytes::~Bytes() {
    if (data_ != nullptr) release(data_, capacity_);
}

std::span<char> Bytes::spare(std::size_t wanted) {
    if (capacity_ - size_ < wanted) {
        // Doubling keeps the number of remaps logarithmic in the size.
        const std::size_t needed = size_ + wanted;
        std::size_t capacity = std::max(capacity_, first_capacity);
        while (capacity < needed) capacity *= 2;
        data_ = data_ == nullptr ? allocate(capacity) : grow(data_, capacity_, capacity);
        capacity_ = capacity;
    }
    return {data_ + size_, capacity_ - size_};
}

void Bytes::drain(const std::function<std::size_t(std::string_view)>& take) {
    constexpr std::size_t page = 4096;
    Bytes owned = std::move(*this);
    std::size_t used = 0;
    std::size_t discarded = 0;
    while (used < owned.size_) {
        used += std::clamp<std::size_t>(take(owned.view().substr(used)), 1, owned.size_ - used);
        const std::size_t whole_pages = used / page * page;
        if (whole_pages > discarded && !from_heap(owned.capacity_)) {
            pages::discard(owned.data_ + discarded, whole_pages - discarded);
            discarded = whole_pages;
        }
    }
}

std::span<char> Bytes::read_room(std::size_t chunk) {
    constexpr std::size_t page = 4096;
    return spare(capacity_ - size_ >= page ? page : chunk);
}

}  // namespace support

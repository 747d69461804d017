#pragma once
// One reply of the Redis protocol (RESP2 and RESP3), as the reader builds it.
//
// A reply is stored flat: its values are nodes in depth-first order, and the
// bytes of every string stay where they arrived, in the buffer the socket
// read into. Nothing points from one node to another, so a reply nested a
// million levels deep is destroyed, copied and walked without recursion, and
// a large reply costs one node per value and no copy of its strings.
//
//   *2\r\n$1\r\na\r\n*1\r\n:7\r\n   →   [Array(2) end=4] [Bulk "a"] [Array(1) end=4] [Integer 7]
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/big_buffer.hpp"

namespace resp {

enum class Kind : std::uint8_t {
    Nil,           // null bulk string, null array, RESP3 null
    SimpleString,  // +OK
    Error,         // -ERR … and RESP3 blob errors
    Integer,
    BulkString,
    Double,
    Boolean,
    Verbatim,   // text without its three-letter format and colon
    BigNumber,  // decimal digits, "-" for a negative number
    // Aggregates: their children follow them directly.
    Array,
    Map,        // children: key, value, key, value, …
    Set,
    Push,
    Attribute,  // children: key, value, … then the value the attributes belong to
};

inline bool is_aggregate(Kind k) { return k >= Kind::Array; }
const char* kind_name(Kind k);

struct Node {
    // Strings: `a` is the offset of the first byte in the reply's buffer and
    // `b` the byte count. Integer, double, boolean: `a` holds the value's bits.
    // Aggregates: `a` is the index one past the last node of the subtree and
    // `b` the number of direct children.
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    Kind kind = Kind::Nil;

    std::int64_t integer() const { return static_cast<std::int64_t>(a); }
    double number() const { return std::bit_cast<double>(a); }
    bool boolean() const { return a != 0; }
    std::uint64_t children() const { return b; }
};

// A growable byte buffer without zero-filling. A small buffer lives on the
// C library's heap; a big one (a 100 MB reply on its way in) is a region of
// its own with huge pages (base/big_buffer.hpp), grown by moving its pages,
// never by copying its bytes.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
          cap_(std::exchange(o.cap_, 0)) {}
    Buffer& operator=(Buffer&& o) noexcept {
        if (this != &o) {
            release();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            cap_ = std::exchange(o.cap_, 0);
        }
        return *this;
    }
    ~Buffer() { release(); }

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return cap_; }

    // Makes room for at least `n` more bytes after size().
    void reserve_more(std::size_t n) {
        if (cap_ - size_ >= n) return;
        std::size_t want = cap_ < 16384 ? 16384 : cap_ * 2;
        if (want < size_ + n) want = size_ + n;
        void* p;
        if (want < base::kBigBufferBytes) {
            p = std::realloc(data_, want);
        } else if (big()) {
            p = base::remap_big(data_, cap_, want);
        } else {
            // Leaving the heap: the bytes so far (under 4 MiB) move once.
            p = base::map_big(want);
            if (p) {
                if (size_) std::memcpy(p, data_, size_);
                std::free(data_);
            }
        }
        if (!p) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        cap_ = want;
    }
    void grow(std::size_t n) { size_ += n; }
    void truncate(std::size_t n) {
        if (n < size_) size_ = n;
    }
    void append(const char* p, std::size_t n) {
        reserve_more(n);
        if (n) std::memcpy(data_ + size_, p, n);
        size_ += n;
    }

private:
    // Capacity alone tells where the bytes live: a buffer only grows.
    bool big() const { return cap_ >= base::kBigBufferBytes; }
    void release() {
        if (big()) base::unmap_big(data_, cap_);
        else std::free(data_);
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

class Reply {
public:
    Reply() = default;
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept = default;

    bool empty() const { return nodes_.empty(); }
    std::span<const Node> nodes() const { return nodes_; }
    const Node& root() const { return nodes_.front(); }
    const Node& operator[](std::size_t i) const { return nodes_[i]; }

    std::string_view text(const Node& n) const {
        return {bytes_.data() + n.a, static_cast<std::size_t>(n.b)};
    }
    // Index one past the subtree that starts at node i.
    std::size_t end(std::size_t i) const {
        const Node& n = nodes_[i];
        return is_aggregate(n.kind) ? static_cast<std::size_t>(n.a) : i + 1;
    }
    // The value the attribute at node i describes: its last child, after the
    // attribute's key and value pairs.
    std::size_t attribute_value(std::size_t i) const {
        std::size_t j = i + 1;
        for (std::uint64_t k = 1; k < nodes_[i].children(); ++k) j = end(j);
        return j;
    }
    // Bytes the reply took on the wire (an upper bound of its string bytes).
    std::size_t wire_size() const { return bytes_.size(); }

private:
    friend class Reader;
    Buffer bytes_;
    std::vector<Node> nodes_;
};

}  // namespace resp

#pragma once
// The RESP reader: a pure, resumable machine with no socket in it.
//
// Bytes go in (feed, or prepare + commit to read straight into the reader's
// buffer); `next` then answers with one complete reply, "need more bytes", or
// a protocol error. A reply may arrive in pieces of any size: the reader keeps
// its place between calls and never rescans what it has read.
//
// Hostile input is bounded: nesting lives on an explicit stack with a depth
// limit; announced lengths and element counts are checked against limits and
// never allocate anything themselves (a bulk length of 2^62 waits for bytes
// that never come, it does not reserve 2^62 bytes). Memory grows only with
// the bytes that actually arrive.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rdb/resp_reply.hpp"

namespace resp {

struct Limits {
    std::size_t max_depth = 4u << 20;               // nested aggregates
    std::uint64_t max_elements = 1ull << 32;        // values in one aggregate
    std::uint64_t max_bulk_length = 4ull << 30;     // bytes of one bulk string
    std::size_t max_line_length = 64u << 20;        // bytes of one header or simple line
};

enum class ReadStatus { Reply, NeedMore, Error };

class Reader {
public:
    explicit Reader(Limits limits = {}) : limits_(limits) {}

    // Copies bytes in.
    void feed(std::string_view bytes);
    // Space for at least `at_least` bytes to read into, then `commit` the
    // count actually written. The span may be larger than asked.
    std::span<char> prepare(std::size_t at_least);
    void commit(std::size_t n) { buf_.grow(n); }

    // Reply: `out` holds the next reply; bytes after it stay for the next call.
    // NeedMore: nothing complete yet. Error: see error(); the reader is spent.
    ReadStatus next(Reply& out);
    const std::string& error() const { return error_; }

    // Bytes fed but not yet part of a returned reply.
    std::size_t buffered() const { return buf_.size(); }

private:
    struct Frame {
        std::size_t node;         // index of the aggregate's node
        std::uint64_t remaining;  // children still to come
    };

    enum class Step;
    ReadStatus fail(std::string text);
    Step failed(std::string text);
    Step added(bool completed);
    Step line_too_long();
    // The steps of `next`, one kind of input each.
    Step read_line(std::string_view& line, std::size_t& line_at);
    Step read_length(std::string_view line, bool nil_allowed, const char* what, std::uint64_t& count, bool& nil);
    Step read_line_value(char type, std::string_view line, std::size_t line_at);
    Step read_bulk_header(char type, std::string_view line);
    Step read_aggregate_header(char type, std::string_view line);
    Step finish_bulk();
    // Adds a finished value; true when it completes the reply.
    bool add_value(const Node& n);
    // Adds an aggregate header; true when it completes the reply (no children).
    bool open_aggregate(Kind kind, std::uint64_t children);
    ReadStatus finish(Reply& out);

    Limits limits_;
    Buffer buf_;
    std::size_t pos_ = 0;    // next unread byte
    std::size_t scan_ = 0;   // where the search for the line end resumes
    std::vector<Node> nodes_;
    std::vector<Frame> stack_;
    // A bulk header has been read and its payload is awaited.
    bool in_bulk_ = false;
    Kind bulk_kind_ = Kind::BulkString;
    std::uint64_t bulk_len_ = 0;
    std::string error_;
};

}  // namespace resp

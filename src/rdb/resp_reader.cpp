/*
 * Parses the RESP wire protocol, with the RESP2 and RESP3 type bytes, from a growing buffer into a
 * flat list of nodes, one reply at a time. Bytes arrive through feed or prepare, and next parses
 * as far as the buffer allows, returning NeedMore, Error or Reply. Each value is appended to
 * nodes_ in order, while stack_ holds the aggregates still waiting for children. When the last
 * open aggregate closes, the reply is complete and finish hands the buffer and the nodes over to
 * it. pos_, scan_ and in_bulk_ carry a half-read header or bulk payload across calls.
 */
#include "rdb/resp_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace resp {

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Nil: return "nil";
        case Kind::SimpleString: return "simple string";
        case Kind::Error: return "error";
        case Kind::Integer: return "integer";
        case Kind::BulkString: return "bulk string";
        case Kind::Double: return "double";
        case Kind::Boolean: return "boolean";
        case Kind::Verbatim: return "verbatim string";
        case Kind::BigNumber: return "big number";
        case Kind::Array: return "array";
        case Kind::Map: return "map";
        case Kind::Set: return "set";
        case Kind::Push: return "push";
        case Kind::Attribute: return "attribute";
    }
    // This is reached only for a value outside the enumerators.
    return "value";
}

namespace {

// The offending text of a protocol error, printable and short.
std::string quote(std::string_view s) {
    // Escapes the quote and the backslash, shows other non-printable bytes as \xNN, and cuts the
    // text at 40 bytes with "...", so a long or binary line stays short in the message.
    constexpr std::size_t kMax = 40;
    std::string out = "\"";
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < s.size() && i < kMax; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (s.size() > kMax) out += "...";
    out += '"';
    return out;
}

bool parse_int64(std::string_view s, std::int64_t& v) {
    // "+12" gives 12 and "++12" fails. Trailing bytes or a value outside int64 also fail, because
    // the whole text must parse with no error.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
}

// A length or count: decimal digits, or -1 for a null value.
enum class LenResult { Ok, Null, Bad };
LenResult parse_length(std::string_view s, std::uint64_t& v) {
    // Only plain digits form a length. "-1" means null, and any sign, space or empty text is Bad.
    if (s.empty() || s.size() > 19) return s == "-1" ? LenResult::Null : LenResult::Bad;
    std::uint64_t n = 0;  // 19 digits cannot overflow 64 bits
    for (char c : s) {
        if (c < '0' || c > '9') return s == "-1" ? LenResult::Null : LenResult::Bad;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    v = n;
    return LenResult::Ok;
}

bool parse_double(std::string_view s, double& v) {
    // The protocol spells the specials in lower case; accept any case.
    auto eq = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if ((a[i] | 0x20) != b[i]) return false;
        return true;
    };
    // The specials must be matched here, because their letters fail the character check below.
    if (eq(s, "inf") || eq(s, "+inf")) { v = std::numeric_limits<double>::infinity(); return true; }
    if (eq(s, "-inf")) { v = -std::numeric_limits<double>::infinity(); return true; }
    if (eq(s, "nan") || eq(s, "-nan") || eq(s, "+nan")) { v = std::numeric_limits<double>::quiet_NaN(); return true; }
    // A leading '+' is dropped because from_chars does not accept one.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    // Only plain decimal notation with an optional exponent: no "infinity", no hex.
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (p != s.data() + s.size()) return false;
    // For example, "1e400" is out of range and becomes infinity.
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: strtod rounds to infinity or
        // zero as the value demands.
        std::string copy(s);
        v = std::strtod(copy.c_str(), nullptr);
        return true;
    }
    return ec == std::errc();
}

bool is_big_number(std::string_view s) {
    // Accepts one optional sign followed by at least one digit: "-123" passes, while "-" and "1.5"
    // do not.
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// The bytes are appended after any partial value still buffered; parsing happens only in next.
void Reader::feed(std::string_view bytes) { buf_.append(bytes.data(), bytes.size()); }

// Returns the free space after the buffered bytes, at least at_least long, for the caller to read
// into directly.
std::span<char> Reader::prepare(std::size_t at_least) {
    buf_.reserve_more(at_least);
    return {buf_.data() + buf_.size(), buf_.capacity() - buf_.size()};
}

// The message stays in error_, and next returns Error on every later call.
ReadStatus Reader::fail(std::string text) {
    error_ = "protocol error: " + std::move(text);
    return ReadStatus::Error;
}

// Returns true when the value completes the whole reply. A top-level leaf does so at once, as does
// a value that closes the outermost aggregate.
bool Reader::add_value(const Node& n) {
    nodes_.push_back(n);
    // Close every aggregate this value completes; each closed aggregate is in
    // turn one finished value of its parent.
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (--top.remaining != 0) return false;
        // An aggregate's a becomes the index just past its last descendant, so a walker can skip
        // its whole subtree.
        nodes_[top.node].a = nodes_.size();
        stack_.pop_back();
    }
    return true;
}

bool Reader::open_aggregate(Kind kind, std::uint64_t children) {
    Node n;
    n.kind = kind;
    n.b = children;
    if (children == 0) {
        // An empty aggregate ends right after itself and counts at once as one value of its
        // parent; b still holds the child count.
        n.a = nodes_.size() + 1;
        return add_value(n);
    }
    nodes_.push_back(n);
    stack_.push_back(Frame{nodes_.size() - 1, children});
    return false;
}

ReadStatus Reader::finish(Reply& out) {
    // The reply keeps the buffer its strings live in; bytes that follow it
    // (the next reply of a batch) move to a fresh buffer.
    Buffer rest;
    // Bytes past pos_ belong to the next reply. The reply's strings are offsets into the old
    // buffer, which is cut at pos_ and moved into out.
    if (std::size_t left = buf_.size() - pos_) rest.append(buf_.data() + pos_, left);
    buf_.truncate(pos_);
    out.bytes_ = std::move(buf_);
    out.nodes_ = std::move(nodes_);
    // nodes_ is reset after the move, so the next reply starts with an empty list.
    nodes_ = {};
    stack_.clear();
    buf_ = std::move(rest);
    // Offsets restart at zero in the fresh buffer.
    pos_ = 0;
    scan_ = 0;
    return ReadStatus::Reply;
}

// One step of `next`: a value was added (and maybe completed the reply), or
// the reader must stop with NeedMore or Error.
enum class Reader::Step { Added, Completed, NeedMore, Error };

Reader::Step Reader::added(bool completed) { return completed ? Step::Completed : Step::Added; }

Reader::Step Reader::failed(std::string text) {
    fail(std::move(text));
    return Step::Error;
}

// The payload of a bulk, verbatim or blob-error string whose header was read.
Reader::Step Reader::finish_bulk() {
    const char* data = buf_.data();
    // The payload and its CRLF must all be buffered. Until then in_bulk_ stays set, and next comes
    // back here once more bytes arrive.
    if (buf_.size() - pos_ < bulk_len_ + 2) return Step::NeedMore;
    std::size_t len = static_cast<std::size_t>(bulk_len_);
    if (data[pos_ + len] != '\r' || data[pos_ + len + 1] != '\n')
        return failed("bulk string not terminated by CRLF");
    Node n;
    n.kind = bulk_kind_;
    // a and b are an offset and a length into the buffer; the payload is not copied.
    n.a = pos_;
    n.b = len;
    if (bulk_kind_ == Kind::Verbatim) {
        // "txt:" before the text names its format.
        if (len < 4 || data[pos_ + 3] != ':') return failed("verbatim string without its format prefix");
        // For "txt:ab" (len 6) the node covers just "ab": the offset moves up by 4 and the length
        // becomes 2.
        n.a += 4;
        n.b -= 4;
    }
    pos_ += len + 2;
    scan_ = pos_;
    in_bulk_ = false;
    return added(add_value(n));
}

// The header line that starts at pos_ (type byte excluded), found by resuming
// the search for its CRLF where the last call stopped. On Added, `line` and
// `line_at` hold it and pos_ stands after its CRLF.
Reader::Step Reader::read_line(std::string_view& line, std::size_t& line_at) {
    const char* data = buf_.data();
    const std::size_t size = buf_.size();
    // pos_ is on the type byte, so the search starts after it, or where the last NeedMore stopped,
    // and a long header is not rescanned on each call.
    std::size_t from = scan_ > pos_ + 1 ? scan_ : pos_ + 1;
    const char* cr = from < size ? static_cast<const char*>(std::memchr(data + from, '\r', size - from)) : nullptr;
    // A CR that is the last buffered byte cannot be checked for its LF yet, so scan_ is left on it
    // and the next call finds it again.
    if (!cr || static_cast<std::size_t>(cr - data) + 1 >= size) {
        std::size_t seen = (cr ? static_cast<std::size_t>(cr - data) : size) - pos_ - 1;
        // A header still missing its CRLF is bounded too, so an endless line fails instead of
        // growing the buffer.
        if (seen > limits_.max_line_length) return line_too_long();
        scan_ = cr ? static_cast<std::size_t>(cr - data) : size;
        return Step::NeedMore;
    }
    const std::size_t cr_at = static_cast<std::size_t>(cr - data);
    if (data[cr_at + 1] != '\n') return failed("line not terminated by CRLF");
    line = std::string_view(data + pos_ + 1, cr_at - pos_ - 1);
    if (line.size() > limits_.max_line_length) return line_too_long();
    line_at = pos_ + 1;
    pos_ = cr_at + 2;
    scan_ = pos_;
    return Step::Added;
}

Reader::Step Reader::line_too_long() {
    return failed("line longer than " + std::to_string(limits_.max_line_length) + " bytes");
}

// A length or count header: Added with `count` set, Completed or Added after
// adding the nil that "-1" stands for (only where `nil_allowed`), or Error.
Reader::Step Reader::read_length(std::string_view line, bool nil_allowed, const char* what, std::uint64_t& count,
                                 bool& nil) {
    nil = false;
    LenResult r = parse_length(line, count);
    // Null is accepted only where the type allows it: "$-1" is a nil bulk string, but "=-1" is an
    // invalid length.
    if (r == LenResult::Bad || (r == LenResult::Null && !nil_allowed))
        return failed(std::string("invalid ") + what + " " + quote(line));
    if (r == LenResult::Ok) return Step::Added;
    nil = true;
    Node n;
    n.kind = Kind::Nil;
    // The nil is added as a complete value, so it may finish the reply.
    return added(add_value(n));
}

// A value whose whole content is its header line.
Reader::Step Reader::read_line_value(char type, std::string_view line, std::size_t line_at) {
    Node n;
    switch (type) {
        case '+':
        case '-':
            n.kind = type == '+' ? Kind::SimpleString : Kind::Error;
            // Simple strings and errors refer to their line's bytes in the buffer.
            n.a = line_at;
            n.b = line.size();
            break;
        case ':': {
            std::int64_t v;
            if (!parse_int64(line, v)) return failed("invalid integer " + quote(line));
            n.kind = Kind::Integer;
            // The integer's two's-complement bits are stored in a, so -1 is kept as all ones.
            n.a = static_cast<std::uint64_t>(v);
            break;
        }
        case ',': {
            double v;
            if (!parse_double(line, v)) return failed("invalid double " + quote(line));
            n.kind = Kind::Double;
            // The double's bits are stored whole, NaN and infinity included.
            n.a = std::bit_cast<std::uint64_t>(v);
            break;
        }
        case '#':
            if (line != "t" && line != "f") return failed("invalid boolean " + quote(line));
            n.kind = Kind::Boolean;
            // Only "t" and "f" are valid, stored as 1 and 0.
            n.a = line == "t";
            break;
        case '_':
            if (!line.empty()) return failed("invalid null " + quote(line));
            n.kind = Kind::Nil;
            break;
        default: {  // '(' big number
            if (!is_big_number(line)) return failed("invalid big number " + quote(line));
            n.kind = Kind::BigNumber;
            // A leading '+' is left out of the stored text and a '-' is kept, so "(+12" stores
            // "12".
            std::size_t skip = line[0] == '+' ? 1 : 0;
            n.a = line_at + skip;
            n.b = line.size() - skip;
            break;
        }
    }
    return added(add_value(n));
}

Reader::Step Reader::read_bulk_header(char type, std::string_view line) {
    if (line == "?") return failed("streamed strings are not supported");
    std::uint64_t len;
    bool nil;
    // Only '$' may be null. A '!' blob error becomes an Error node, like a '-' line.
    Step step = read_length(line, type == '$', "bulk length", len, nil);
    if (step != Step::Added || nil) return step;
    if (len > limits_.max_bulk_length)
        return failed("bulk length " + std::to_string(len) + " exceeds the limit of " +
                      std::to_string(limits_.max_bulk_length) + " bytes");
    in_bulk_ = true;
    bulk_len_ = len;
    bulk_kind_ = type == '$' ? Kind::BulkString : type == '=' ? Kind::Verbatim : Kind::Error;
    // The payload is tried at once; if it has not all arrived, in_bulk_, bulk_len_ and bulk_kind_
    // keep the state for the next call.
    return finish_bulk();
}

Reader::Step Reader::read_aggregate_header(char type, std::string_view line) {
    if (line == "?") return failed("streamed aggregates are not supported");
    std::uint64_t count;
    bool nil;
    Step step = read_length(line, type == '*', "element count", count, nil);
    // "*-1" is a nil array; the other aggregate types refuse -1.
    if (step != Step::Added || nil) return step;
    if (count > limits_.max_elements)
        return failed("aggregate of " + std::to_string(count) + " elements exceeds the limit of " +
                      std::to_string(limits_.max_elements));
    // stack_ holds the aggregates still open, so its size is the nesting depth the new aggregate
    // would have.
    if (stack_.size() >= limits_.max_depth)
        return failed("replies nested deeper than " + std::to_string(limits_.max_depth) + " levels");
    Kind kind = type == '*'   ? Kind::Array
                : type == '%' ? Kind::Map
                : type == '~' ? Kind::Set
                : type == '>' ? Kind::Push
                              : Kind::Attribute;
    std::uint64_t children = count;
    // "%2" means 2 pairs and so 4 children. "|1" means 3 children: the key, its value and the
    // value they describe.
    if (kind == Kind::Map) children = count * 2;
    // An attribute's pairs are followed by the value they describe.
    if (kind == Kind::Attribute) children = count * 2 + 1;
    return added(open_aggregate(kind, children));
}

ReadStatus Reader::next(Reply& out) {
    if (!error_.empty()) return ReadStatus::Error;
    for (;;) {
        Step step;
        if (in_bulk_) {
            step = finish_bulk();
        } else {
            // pos_ is the start of the next value, or of a header that was only partly buffered
            // before.
            if (pos_ >= buf_.size()) return ReadStatus::NeedMore;
            const char type = buf_.data()[pos_];
            std::string_view line;
            std::size_t line_at = 0;
            switch (type) {
                case '+': case '-': case ':': case ',': case '#': case '_': case '(':
                    step = read_line(line, line_at);
                    if (step == Step::Added) step = read_line_value(type, line, line_at);
                    break;
                case '$': case '=': case '!':
                    step = read_line(line, line_at);
                    if (step == Step::Added) step = read_bulk_header(type, line);
                    break;
                case '*': case '%': case '~': case '>': case '|':
                    step = read_line(line, line_at);
                    if (step == Step::Added) step = read_aggregate_header(type, line);
                    break;
                default:
                    return fail("got " + quote(std::string_view(&type, 1)) + " as reply type byte");
            }
        }
        switch (step) {
            // More values may follow in the buffer, so parsing goes on until the reply completes
            // or the bytes run out. A NeedMore inside a header leaves pos_ on its type byte, so
            // that byte is read again.
            case Step::Added: continue;
            case Step::Completed: return finish(out);
            case Step::NeedMore: return ReadStatus::NeedMore;
            case Step::Error: return ReadStatus::Error;
        }
    }
}

}  // namespace resp

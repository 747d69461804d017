/*
 * Turns a parsed reply into the text the page reads: a flat rendering of any reply, the text of a
 * single string or number, and the first error line. The walkers are templates over the output, so
 * one pass either appends to a std::string or measures the same text into a ByteCount. The Json
 * flag writes string contents already escaped for the inside of a JSON string. render_into walks
 * the reply's flat node list in order, using an explicit stack of open aggregates. reply_text and
 * the text-JSON writers depend on check_reply_text to reject every other kind first.
 */
#include "rdb/render.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "rdb/text.hpp"

namespace rdb {

using resp::Kind;
using resp::Node;
using resp::Reply;

namespace {

template <typename Out>
void write_double(Out& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest digits that read back as v, placed in plain notation:
    // 1e100 is "1" and a hundred zeros, never the longer exact expansion.
    char sci[40];
    // Scientific format always gives one digit, an optional point and fraction, then 'e' and a
    // signed exponent; the splitting below depends on that shape.
    auto [end, ec] = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    std::string_view text(sci, static_cast<std::size_t>(end - sci));
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    char digits[24];  // at most 17 significant digits
    std::size_t count = 0;
    for (char c : text.substr(0, e))
        if (c != '.') digits[count++] = c;
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // For 1234.5 the text is "1.2345e+03": digits "12345" and exponent 3, so point is 4 and the
    // output is "1234.5". For 0.05 the text is "5e-02", so point is -1 and the output is "0.05".
    const long point = static_cast<long>(exponent) + 1;  // digits before the point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, count);
    } else if (point >= static_cast<long>(count)) {
        out.append(digits, count);
        out.append(static_cast<std::size_t>(point) - count, '0');
    } else {
        out.append(digits, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits + point, count - static_cast<std::size_t>(point));
    }
}

}  // namespace

void append_double(std::string& out, double v) { write_double(out, v); }
void append_double(ByteCount& out, double v) { write_double(out, v); }

namespace {

template <typename Out>
void append_integer(Out& out, std::int64_t v) {
    // Twenty-four chars hold any int64 in decimal, which takes at most 20.
    char tmp[24];
    auto [p, ec] = std::to_chars(tmp, tmp + sizeof tmp, v);
    out.append(tmp, static_cast<std::size_t>(p - tmp));
}

// Texts of the leaf kinds. With Json, written as the inside of a JSON
// string; numbers and booleans need no escaping either way.
template <bool Json, typename Out>
void append_leaf(Out& out, const Reply& r, const Node& n) {
    switch (n.kind) {
        case Kind::Nil: break;
        case Kind::Integer: append_integer(out, n.integer()); break;
        case Kind::Double: write_double(out, n.number()); break;
        case Kind::Boolean: out += n.boolean() ? "true" : "false"; break;
        default:
            // Every other leaf kind (strings, errors, big numbers) is written as its raw text,
            // with ill-formed UTF-8 replaced; aggregates never reach this switch.
            if constexpr (Json) append_json_lossy(out, r.text(n));
            else append_utf8_lossy(out, r.text(n));
            break;
    }
}

}  // namespace

// The scan follows the node list's storage order. "ERR unknown command" becomes "ERR: unknown
// command", and a line without a space is kept whole.
std::optional<std::string> first_error(const Reply& reply) {
    for (const Node& n : reply.nodes()) {
        if (n.kind != Kind::Error) continue;
        std::string_view line = reply.text(n);
        std::string out;
        std::size_t sp = line.find(' ');
        if (sp == std::string_view::npos) {
            append_utf8_lossy(out, line);
        } else {
            append_utf8_lossy(out, line.substr(0, sp));
            out += ": ";
            append_utf8_lossy(out, line.substr(sp + 1));
        }
        return out;
    }
    return std::nullopt;
}

namespace {

template <bool Json, typename Out>
void render_into(Out& out, const Reply& reply) {
    if (reply.empty()) return;

    // One open aggregate. done counts its finished children, and the separator before the next
    // child is chosen from that count.
    struct Frame {
        Kind kind;
        std::uint64_t done;   // children rendered so far
        std::uint64_t count;  // children in all
    };
    std::vector<Frame> stack;
    const std::size_t total = reply.nodes().size();
    std::size_t i = 0;
    bool separated = false;  // an attribute already wrote its value's separator
    while (i < total) {
        // A separator goes before every child but the first, so an array of "a" and "b" gives
        // "a\nb". In a map of k1, v1, k2, v2, done is 1 before v1 (": ") and 2 before k2 (", "),
        // which gives "k1: v1, k2: v2".
        if (!separated && !stack.empty()) {
            const Frame& f = stack.back();
            switch (f.kind) {
                case Kind::Array:
                    // In Json mode the newline is written already escaped, as a backslash followed
                    // by n.
                    if (f.done) out += Json ? "\\n" : "\n";
                    break;
                case Kind::Map:
                    if (f.done & 1) out += ": ";
                    else if (f.done) out += ", ";
                    break;
                default:  // set, push
                    if (f.done) out += ", ";
                    break;
            }
        }
        separated = false;
        const Node& n = reply[i];
        if (n.kind == Kind::Attribute) {
            // The value takes the attribute's place among its parent's children.
            i = reply.attribute_value(i);
            // The separator for the attribute's slot has just been written, so its value must not
            // write another.
            separated = true;
            continue;
        }
        if (resp::is_aggregate(n.kind)) {
            // An empty aggregate is not pushed and writes nothing, but it still counts as one
            // finished child of its parent.
            if (n.children()) {
                stack.push_back(Frame{n.kind, 0, n.children()});
                ++i;
                continue;
            }
        } else {
            append_leaf<Json>(out, reply, n);
        }
        // Finishing a node can close several aggregates at once. In [[x, y], z], finishing y
        // closes the inner array and counts it as the outer array's first child, so z follows a
        // "\n" and the result is "x\ny\nz".
        ++i;
        while (!stack.empty() && ++stack.back().done == stack.back().count) stack.pop_back();
    }
}

}  // namespace

std::string render_reply(const Reply& reply) {
    std::string out;
    // The wire size bounds the text closely: separators replace the headers,
    // and only replacement characters can make the text longer.
    out.reserve(reply.wire_size() + 16);
    render_into<false>(out, reply);
    return out;
}

void append_rendered_json(std::string& out, const Reply& reply) { render_into<true>(out, reply); }
void append_rendered_json(ByteCount& out, const Reply& reply) { render_into<true>(out, reply); }

namespace {

bool is_string_like(Kind k) { return k == Kind::BulkString || k == Kind::SimpleString || k == Kind::Verbatim; }

template <typename Out>
void write_text_json(Out& out, const Reply& reply) {
    // An empty reply or a nil root becomes JSON null. Any other accepted leaf, integers included,
    // is written as a quoted JSON string, so 42 becomes "42".
    if (reply.empty() || reply.root().kind == Kind::Nil) {
        out += "null";
        return;
    }
    out += '"';
    append_leaf<true>(out, reply, reply.root());
    out += '"';
}

}  // namespace

Status check_reply_text(const Reply& reply) {
    // An empty reply passes, and reply_text then returns nullopt for it.
    if (reply.empty()) return base::Unit{};
    const Node& n = reply.root();
    switch (n.kind) {
        case Kind::Nil:
        case Kind::Integer:
        case Kind::Double:
            return base::Unit{};
        case Kind::BulkString:
        case Kind::SimpleString:
        case Kind::Verbatim:
            // Simple and verbatim strings are checked as well as bulk ones, and the problem text
            // from utf8_problem ends the message.
            if (auto problem = utf8_problem(reply.text(n)))
                return Error{ErrorKind::Conversion, "Incompatible type - Cannot convert from UTF-8: " + *problem};
            return base::Unit{};
        default:
            break;
    }
    std::string shown = resp::kind_name(n.kind);
    switch (n.kind) {
        case Kind::Array:
        case Kind::Set:
        case Kind::Push:
            shown += " of " + std::to_string(n.children()) + " elements";
            break;
        case Kind::Map:
        case Kind::Attribute:
            // Pairs are counted here. An attribute also holds its value after the pairs, so 3
            // pairs make 7 children, and 7 / 2 still shows 3 entries.
            shown += " of " + std::to_string(n.children() / 2) + " entries";
            break;
        case Kind::Boolean:
            shown += n.boolean() ? " true" : " false";
            break;
        case Kind::BigNumber:
            shown += ' ';
            // At most 64 bytes of the big number's digits are shown.
            shown += reply.text(n).substr(0, 64);
            break;
        default:
            break;
    }
    return Error{ErrorKind::Conversion,
                 "Incompatible type - Response type not string compatible. (value was " + shown + ")"};
}

// Valid UTF-8 (checked first) reads the same through the lossy writer as
// through a strict one.
void append_text_json(std::string& out, const Reply& reply) { write_text_json(out, reply); }
void append_text_json(ByteCount& out, const Reply& reply) { write_text_json(out, reply); }

Result<std::optional<std::string>> reply_text(const Reply& reply) {
    if (auto checked = check_reply_text(reply); !checked) return checked.error();
    if (reply.empty() || reply.root().kind == Kind::Nil) return std::optional<std::string>();
    const Node& n = reply.root();
    std::string out;
    // Strings are copied as they are, since check_reply_text has already accepted their UTF-8.
    // Integers and doubles go through the same writers as render_reply, and every other kind was
    // refused above.
    if (is_string_like(n.kind)) out.assign(reply.text(n));
    else append_leaf<false>(out, reply, n);
    return std::optional<std::string>(std::move(out));
}

}  // namespace rdb

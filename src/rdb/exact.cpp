#include "rdb/exact.hpp"

#include <charconv>
#include <cstdint>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "rdb/render.hpp"
#include "rdb/text.hpp"

namespace rdb {

namespace {

using resp::Kind;
using resp::Node;
using resp::Reply;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Integers a JavaScript number holds exactly.
constexpr std::int64_t kSafeInteger = (std::int64_t{1} << 53);

int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 with padding: four characters for every three bytes or
// part of three.
template <typename Out>
void write_base64(Out& out, std::string_view bytes) {
    const std::size_t size = (bytes.size() + 2) / 3 * 4;
    if constexpr (std::is_same_v<Out, ByteCount>) {
        out.append(size, '=');
    } else {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t n = bytes.size();
        const std::size_t start = out.size();
        out.resize(start + size);
        char* w = out.data() + start;
        std::size_t i = 0;
        for (; i + 3 <= n; i += 3) {
            std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
            *w++ = kAlphabet[v >> 18];
            *w++ = kAlphabet[(v >> 12) & 63];
            *w++ = kAlphabet[(v >> 6) & 63];
            *w++ = kAlphabet[v & 63];
        }
        if (n - i == 1) {
            std::uint32_t v = std::uint32_t{p[i]} << 16;
            *w++ = kAlphabet[v >> 18];
            *w++ = kAlphabet[(v >> 12) & 63];
            *w++ = '=';
            *w++ = '=';
        } else if (n - i == 2) {
            std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
            *w++ = kAlphabet[v >> 18];
            *w++ = kAlphabet[(v >> 12) & 63];
            *w++ = kAlphabet[(v >> 6) & 63];
            *w++ = '=';
        }
    }
}

// A JSON string when the bytes are UTF-8, else {"b64": "…"}. Which one is
// found by a counting scan before anything is written: a JSON attempt that
// failed late would have written (and then dropped) text the envelope's
// size never counted, past the room reserved for it.
template <typename Out>
void append_string(Out& out, std::string_view bytes) {
    ByteCount inside;
    if (append_json_strict(inside, bytes)) {
        out += '"';
        if constexpr (std::is_same_v<Out, ByteCount>) out.append(inside.size(), '"');
        else append_json_strict(out, bytes);
        out += '"';
        return;
    }
    out += R"({"b64":")";
    write_base64(out, bytes);
    out += "\"}";
}

template <typename Out>
void append_integer(Out& out, std::int64_t v) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    const bool safe = v >= -kSafeInteger && v <= kSafeInteger;
    if (!safe) out += '"';
    out.append(digits, static_cast<std::size_t>(end - digits));
    if (!safe) out += '"';
}

template <typename Out>
void append_leaf(Out& out, const Reply& r, const Node& n) {
    switch (n.kind) {
        case Kind::Nil: out += "null"; break;
        case Kind::Integer: append_integer(out, n.integer()); break;
        case Kind::Boolean: out += n.boolean() ? "true" : "false"; break;
        case Kind::Double:
            out += R"({"double":")";
            append_double(out, n.number());
            out += "\"}";
            break;
        case Kind::BigNumber:
            out += R"({"big":")";
            out += r.text(n);  // digits and a sign only: the reader checked them
            out += "\"}";
            break;
        default: append_string(out, r.text(n)); break;
    }
}

template <typename Out>
void write_exact_json(Out& out, const Reply& reply) {
    struct Frame {
        std::uint64_t left;     // children still to write
        bool map;               // closes with "]}" instead of "]"
        bool first = true;
    };
    std::vector<Frame> stack;
    std::size_t i = 0;
    const std::size_t count = reply.nodes().size();
    while (i < count) {
        const Node& n = reply[i];
        if (n.kind == Kind::Attribute) {
            // The described value takes the attribute's place.
            i = reply.attribute_value(i);
            continue;
        }
        if (!stack.empty()) {
            if (!stack.back().first) out += ',';
            stack.back().first = false;
            --stack.back().left;
        }
        if (resp::is_aggregate(n.kind)) {
            const bool map = n.kind == Kind::Map;
            out += map ? R"({"map":[)" : "[";
            stack.push_back(Frame{n.children(), map});
            ++i;
        } else {
            append_leaf(out, reply, n);
            ++i;
        }
        // Close every aggregate this value completed.
        while (!stack.empty() && stack.back().left == 0) {
            out += stack.back().map ? "]}" : "]";
            stack.pop_back();
        }
    }
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) { write_base64(out, bytes); }

std::string base64_encode(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

bool base64_decode(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int a = sextet(text[i]), b = sextet(text[i + 1]);
        if (a < 0 || b < 0) return false;
        out += static_cast<char>((a << 2) | (b >> 4));
        if (last && text[i + 2] == '=') {
            // One byte: "xx==", and the unused bits of the second sextet are zero.
            if (text[i + 3] != '=' || (b & 15) != 0) return false;
            return true;
        }
        int c = sextet(text[i + 2]);
        if (c < 0) return false;
        out += static_cast<char>(((b & 15) << 4) | (c >> 2));
        if (last && text[i + 3] == '=') {
            if ((c & 3) != 0) return false;
            return true;
        }
        int d = sextet(text[i + 3]);
        if (d < 0) return false;
        out += static_cast<char>(((c & 3) << 6) | d);
    }
    return true;
}

Result<std::vector<std::string>> parse_exact_command(std::string_view data) {
    nlohmann::json parsed = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (parsed.is_discarded()) return refusal("the command is not JSON text");
    if (!parsed.is_array()) return refusal(std::string("invalid type: ") + parsed.type_name() + ", expected an array");
    if (parsed.empty()) return refusal("empty command: the array names no command");
    std::vector<std::string> args;
    args.reserve(parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        auto& v = parsed[i];
        if (v.is_string()) {
            args.push_back(std::move(v.get_ref<std::string&>()));
            continue;
        }
        const auto* b64 = v.is_object() && v.size() == 1 && v.contains("b64") ? &v["b64"] : nullptr;
        std::string bytes;
        if (!b64 || !b64->is_string() || !base64_decode(b64->get_ref<const std::string&>(), bytes))
            return refusal("invalid item at index " + std::to_string(i) +
                           ": expected a string or {\"b64\": \"…\"} with standard padded base64");
        args.push_back(std::move(bytes));
    }
    return args;
}

void append_exact_json(std::string& out, const Reply& reply) { write_exact_json(out, reply); }
void append_exact_json(ByteCount& out, const Reply& reply) { write_exact_json(out, reply); }

}  // namespace rdb

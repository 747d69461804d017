#include "api/reply_envelope.hpp"

#include <charconv>
#include <cstring>

#include "rdb/text.hpp"

namespace api {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t has_zero_byte(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// Non-zero when any of the eight bytes needs a closer look: a control
// character, a quote, a backslash, or a non-ASCII byte.
inline std::uint64_t needs_care(std::uint64_t w) {
    return (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | has_zero_byte(w ^ (kOnes * '"')) |
           has_zero_byte(w ^ (kOnes * '\\'));
}

}  // namespace

ApiReply success(std::optional<std::string> data) { return ApiReply{0, std::move(data), std::nullopt}; }

ApiReply route_not_found(std::string path) {
    return ApiReply{4, std::move(path), std::string("404 route not found.")};
}

ApiReply failure(const rdb::Error& error) { return ApiReply{5, std::nullopt, failure_text(error)}; }

std::string failure_text(const rdb::Error& error) {
    std::string text = "Error(" + error.description;
    if (error.has_cause()) text += "\n\nCaused by:\n    " + error.description;
    text += ')';
    return text;
}

bool append_json_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t run = 0, i = 0;
    out += '"';
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (needs_care(w)) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x80) {
            std::size_t sub = 0;
            std::size_t len = rdb::utf8_sequence(s, i, sub);
            if (!len) return false;
            i += len;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(p + run, i - run);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(esc, 6);
            }
        }
        run = ++i;
    }
    out.append(p + run, n - run);
    out += '"';
    return true;
}

std::optional<std::string> encode_reply(const ApiReply& reply) {
    std::string out;
    const std::size_t data_size = reply.data ? reply.data->size() : 0;
    const std::size_t msg_size = reply.msg ? reply.msg->size() : 0;
    // Room for the text plus a little escaping; more is added only if needed.
    out.reserve(48 + data_size + data_size / 32 + msg_size + msg_size / 8);
    out += "{\"code\":";
    char num[16];
    auto [p, ec] = std::to_chars(num, num + sizeof num, reply.code);
    out.append(num, static_cast<std::size_t>(p - num));
    out += ",\"data\":";
    if (!reply.data) out += "null";
    else if (!append_json_string(out, *reply.data)) return std::nullopt;
    out += ",\"msg\":";
    if (!reply.msg) out += "null";
    else if (!append_json_string(out, *reply.msg)) return std::nullopt;
    out += '}';
    return out;
}

std::string reply_json_text(const ApiReply& reply) {
    if (auto text = encode_reply(reply)) return std::move(*text);
    return std::string(kSerializeErrorText);
}

}  // namespace api

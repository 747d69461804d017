/*
 * Builds the JSON text of ApiReply envelopes. `success`, `route_not_found` and `failure` fill the
 * code, data and msg members, and `encode_reply` writes them in that order, escaping both strings.
 * `encode_reply` gives nullopt when either string fails UTF-8 escaping, and `reply_json_text`
 * turns that into the fixed fallback text. `encode_rendered_reply` runs `append_rendered_envelope`
 * twice: once into an rdb::ByteCount to learn the size, then into a string reserved to that size.
 */
#include "api/reply_envelope.hpp"

#include <charconv>
#include <cstring>

#include "base/big_buffer.hpp"
#include "rdb/text.hpp"

namespace api {

ApiReply success(std::optional<std::string> data) { return ApiReply{0, std::move(data), std::nullopt}; }

ApiReply route_not_found(std::string path) {
    // Code 4 carries the unknown path back as `data`, so it must be valid UTF-8 to encode.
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
    out += '"';
    if (!rdb::append_json_strict(out, s)) return false;
    out += '"';
    return true;
}

// The first pass only counts bytes, so the second pass writes into a string that never
// reallocates.
std::string encode_rendered_reply(const resp::Reply& reply) {
    rdb::ByteCount size;
    append_rendered_envelope(size, reply);
    std::string out;
    base::reserve_for_writing(out, size.size());
    append_rendered_envelope(out, reply);
    return out;
}

std::optional<std::string> encode_reply(const ApiReply& reply) {
    std::string out;
    // A missing member counts as zero bytes. For example, 64 bytes of data and no msg reserve 48 +
    // 64 + 2 = 114 bytes.
    const std::size_t data_size = reply.data ? reply.data->size() : 0;
    const std::size_t msg_size = reply.msg ? reply.msg->size() : 0;
    // Room for the text plus a little escaping; more is added only if needed.
    out.reserve(48 + data_size + data_size / 32 + msg_size + msg_size / 8);
    out += "{\"code\":";
    char num[16];
    // Any int32 takes at most 11 characters (as in -2147483648), so the 16-byte buffer always
    // holds it.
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

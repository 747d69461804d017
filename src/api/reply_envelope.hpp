#pragma once
// ApiReply, the envelope of every `request` answer, and its JSON text.
//
// The text is compact, its members always in the order code, data, msg, and
// strings are escaped as JSON requires and no further: \" \\ \b \t \n \f \r,
// other control characters as \u00xx (lowercase hex), everything else — the
// slash and all non-ASCII characters included — as plain UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rdb/error.hpp"
#include "rdb/exact.hpp"
#include "rdb/render.hpp"
#include "rdb/resp_reply.hpp"

namespace api {

struct ApiReply {
    std::int32_t code = 0;  // 0 success, 4 no such route, 5 failure
    std::optional<std::string> data;
    std::optional<std::string> msg;
};

ApiReply success(std::optional<std::string> data);
ApiReply route_not_found(std::string path);
ApiReply failure(const rdb::Error& error);

// The failure text: "Error(" description ")"; failures with a cause (network,
// server, conversion) add a blank line, "Caused by:" and the cause.
std::string failure_text(const rdb::Error& error);

// Appends `s` as a JSON string. False, with `out` partly written, when `s`
// is not valid UTF-8 and so has no JSON form.
bool append_json_string(std::string& out, std::string_view s);

// The envelope's JSON text, or nullopt when it cannot be encoded.
std::optional<std::string> encode_reply(const ApiReply& reply);

// The fixed text that stands in for an envelope that cannot be encoded.
inline constexpr std::string_view kSerializeErrorText = R"({"code":5,"msg":"serialize error","data":""})";

// The success envelope of a "/cmd" reply, rendered (and escaped) straight
// into the envelope's text in one pass. Rendering makes valid UTF-8 of any
// reply, so this encoding cannot fail. Into an rdb::ByteCount, the
// envelope's exact size.
template <typename Out>
void append_rendered_envelope(Out& out, const resp::Reply& reply) {
    out += R"({"code":0,"data":")";
    rdb::append_rendered_json(out, reply);
    out += R"(","msg":null})";
}

// The success envelope of an "/exact" reply: the reply's exact JSON form
// stands as its `data` (a value, not a string that holds one).
template <typename Out>
void append_exact_envelope(Out& out, const resp::Reply& reply) {
    out += R"({"code":0,"data":)";
    rdb::append_exact_json(out, reply);
    out += R"(,"msg":null})";
}

// The success envelope of a "/console" reply: the console's form of the
// reply, errors included, as its `data`.
template <typename Out>
void append_console_envelope(Out& out, const resp::Reply& reply) {
    out += R"({"code":0,"data":)";
    rdb::append_console_json(out, reply);
    out += R"(,"msg":null})";
}

// The success envelope of an "/info" or "/status" reply: its text, or null
// for nil, as `data`. For a reply rdb::check_reply_text accepts.
template <typename Out>
void append_text_envelope(Out& out, const resp::Reply& reply) {
    out += R"({"code":0,"data":)";
    rdb::append_text_json(out, reply);
    out += R"(,"msg":null})";
}

// append_rendered_envelope into a string of exactly the envelope's size.
std::string encode_rendered_reply(const resp::Reply& reply);

// encode_reply, or the fixed fallback text.
std::string reply_json_text(const ApiReply& reply);

}  // namespace api

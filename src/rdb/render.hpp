#pragma once
// Turning a reply into the text the page reads. Pure: no I/O, no logging.
//
// render_reply is the "/cmd" form (every reply has one); reply_text is the
// "/info" and "/status" form, which only string-like replies have.
#include <optional>
#include <string>

#include "rdb/error.hpp"
#include "rdb/resp_reply.hpp"
#include "rdb/text.hpp"

namespace rdb {

// The first error in the reply, depth first, as "CODE: rest of the line"
// ("ERR: unknown command …"); nullopt when the reply holds none.
std::optional<std::string> first_error(const resp::Reply& reply);

// Arrays: elements joined by "\n" (nested arrays flatten in order); maps:
// "key: value" joined by ", "; sets and pushes: elements joined by ", ";
// attributes: only the value they belong to; nil: empty text; strings as
// UTF-8 with U+FFFD for ill-formed bytes; numbers as decimal text.
// Walks the reply on an explicit stack, so any depth is fine.
std::string render_reply(const resp::Reply& reply);

// The same text written straight into a JSON string's inside (escaped, no
// quotes), appended to `out`: a large reply is rendered and encoded in one
// pass, without a second copy of its text. Into a ByteCount, the size that
// text takes.
void append_rendered_json(std::string& out, const resp::Reply& reply);
void append_rendered_json(ByteCount& out, const resp::Reply& reply);

// nil → nullopt; bulk (valid UTF-8 only), simple and verbatim strings, integer
// and double → their text; anything else fails as a conversion error.
Result<std::optional<std::string>> reply_text(const resp::Reply& reply);

// Whether reply_text succeeds, with its failure, without copying the text.
Status check_reply_text(const resp::Reply& reply);

// The text of reply_text as a JSON value, appended to `out`: null for nil,
// else the text as a JSON string. For a reply check_reply_text accepts: a
// 300 MB INFO text is measured (into a ByteCount) and written without a
// copy of it on the way. Into a ByteCount, the size that value takes.
void append_text_json(std::string& out, const resp::Reply& reply);
void append_text_json(ByteCount& out, const resp::Reply& reply);

// Shortest text that reads back as the same double, in plain notation:
// 3 → "3", 0.5 → "0.5", 1e21 → "1000000000000000000000"; "inf", "-inf", "NaN".
void append_double(std::string& out, double v);
void append_double(ByteCount& out, double v);

}  // namespace rdb

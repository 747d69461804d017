#pragma once
// The bridge's messages on the WebSocket, as text:
//   page → core  {"id": N, "cmd": "name", "args": {…}}
//   core → page  {"id": N, "ok": true, "value": …} | {"id": N, "ok": false, "error": "text"}
//   core → page  {"event": "name", "payload": …}
// Pure: no sockets here, so the format is testable as a table of cases.
#include <optional>
#include <string>
#include <string_view>

#include "base/json_args.hpp"

namespace shell::web {

using base::Json;

// One decoded page message. When `error` is set the message can't be run and
// the answer is a failure carrying `id` (null when the id itself was
// unreadable). Members other than id, cmd and args are ignored; missing or
// null args mean {}.
struct BridgeCall {
    Json id;
    std::string cmd;
    Json args;
    std::optional<std::string> error;
};

// Nesting and object sizes are checked before the text is parsed: the parser
// and the ordered records it builds are not made for hostile shapes (an
// object of a million members costs quadratic time), and the page never sends
// anything close to these limits — large content travels inside strings.
inline constexpr std::size_t kMaxNesting = 256;
inline constexpr std::size_t kMaxObjectMembers = 10000;

BridgeCall decode_call(std::string_view text);

// Never throws: text that isn't valid UTF-8 is written with U+FFFD in its place.
// Takes the result, so a large value is let go of as soon as its message exists.
std::string encode_result(const Json& id, base::Result<base::Json> result);
std::string encode_failure(const Json& id, std::string_view error);
std::string encode_event(std::string_view name, const Json& payload);
// The same with a payload that is JSON text already, placed as it is.
std::string encode_event_text(std::string_view name, std::string_view payload_json);

// Compact JSON text that never throws (invalid UTF-8 is replaced).
std::string dump_json(const Json& value);

}  // namespace shell::web

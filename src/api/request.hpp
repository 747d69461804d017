#pragma once
// The `request` command: the one way the page reaches a Redis server.
//
// Arguments: `path` (a route name), `connectionInfo` (a ConnectionImpl) and
// `data` (the route's input). Only arguments that cannot be read fail the
// call; everything after that — an unknown route, an unreachable server, an
// error reply — is answered inside the envelope, whose JSON text is the
// command's result. Each route opens one connection, runs one command and
// closes it before answering. Nothing of a request is logged.
#include <cstddef>
#include <string>
#include <string_view>

#include "api/reply_envelope.hpp"
#include "base/json_args.hpp"
#include "base/result.hpp"
#include "rdb/cancel.hpp"
#include "rdb/connection.hpp"
#include "rdb/connection_info.hpp"

namespace api {

// The largest envelope a page is handed. A page holds the text as one string
// and the browser mode sends it as one message; larger replies are refused
// with code 5 and a text that says to read the value in parts.
inline constexpr std::size_t kMaxEnvelopeBytes = std::size_t{256} << 20;

// The envelope's JSON text for one request, once its arguments are read.
// Routes are compared byte for byte: "/cmd", "/exact", "/console", "/info",
// "/status".
// Anything else answers code 4 at once, without looking at the connection or
// data. `cancel`, when given, may end the request's wait from another thread.
std::string serve_request(std::string_view path, const rdb::ConnectionImpl& connection, std::string_view data,
                          rdb::OpenLimits limits = {}, rdb::CancelSignal* cancel = nullptr,
                          std::size_t max_envelope = kMaxEnvelopeBytes);

// The command body: reads the arguments, runs the route and returns the
// envelope's JSON text as a JSON string value. Blocks on network I/O.
base::Result<base::Json> request_command(const base::Json& args, rdb::CancelSignal* cancel = nullptr);

}  // namespace api

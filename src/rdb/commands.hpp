#pragma once
// The commands of the routes, and running one command on its own connection.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rdb/cancel.hpp"
#include "rdb/connection.hpp"
#include "rdb/error.hpp"
#include "rdb/resp_reply.hpp"

namespace rdb {

// "/cmd" data: the JSON text of a non-empty array of strings. The strings
// become the arguments unchanged: no upper-casing, no splitting at blanks.
Result<std::vector<std::string>> parse_command_data(std::string_view data);

// INFO, with `section` as its one argument when it is not empty.
std::vector<std::string> info_command(std::string_view section);
std::vector<std::string> status_command();

// Opens a connection, sends the command, reads its reply and closes the
// connection before returning, whatever happened. A `cancel` signal, when
// given, ends the wait for the reply from another thread, failing with its reason.
//
// A `prelude` (HELLO 3, say) runs first on the same connection; its reply is
// dropped unless it holds an error, which then stands as the reply and the
// command is not sent.
Result<resp::Reply> run_command(const ConnectionParams& params, std::span<const std::string> args,
                                OpenLimits limits = {}, CancelSignal* cancel = nullptr,
                                std::span<const std::string> prelude = {});

// The same with any number of commands run first, in order, on the same
// connection (HELLO 3, then ASKING). A failed opening is marked `unsent`.
Result<resp::Reply> run_command_after(const ConnectionParams& params, std::span<const std::vector<std::string>> preludes,
                                      std::span<const std::string> args, OpenLimits limits = {},
                                      CancelSignal* cancel = nullptr);

}  // namespace rdb

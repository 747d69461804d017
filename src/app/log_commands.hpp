#pragma once
// The command that puts a page's record in the program's log.
#include "app/commands.hpp"

namespace app {

// `log_record`: a record submitted by a page, with `level` 1 (trace) to
// 5 (error), `message`, `location` (the page's call site, which becomes the
// target "page:<location>"), and optionally `file`, `line` and `keyValues`,
// which are accepted and not written. Answers {"code":0,"data":null,"msg":null}.
CommandResult log_record(const Json& args);
void add_log_commands(CommandTable& table);

}  // namespace app

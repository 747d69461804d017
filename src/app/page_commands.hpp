#pragma once
// The commands the core offers pages besides `request`, wired to the modules
// that carry them out:
//   tab_change, tab_close, tab_list   the tab list (tabs/)
//   password_protect {password}       -> the stored form (text)
//   password_unprotect {stored}       -> the clear password (text)
//   log_record                        a page's record in the program's log
// The password commands fail with a text that never repeats the arguments.
#include "app/commands.hpp"
#include "shell/shell.hpp"
#include "tabs/tab_commands.hpp"

namespace app {

void add_tab_commands(CommandTable& table, shell::Shell& shell, tabs::TabList& list);
void add_secret_commands(CommandTable& table);

// `log_record`: a record submitted by a page, with `level` 1 (trace) to
// 5 (error), `message`, `location` (the page's call site, which becomes the
// target "page:<location>"), and optionally `file`, `line` and `keyValues`,
// which are accepted and not written. Answers {"code":0,"data":null,"msg":null}.
CommandResult log_record(const Json& args);
void add_log_commands(CommandTable& table);

}  // namespace app

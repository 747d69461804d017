#pragma once
// The tab list's commands, as the page calls them (tab_change, tab_close,
// tab_list), carried out by tabs/ on the one list of the program.
#include "app/commands.hpp"
#include "shell/shell.hpp"
#include "tabs/tab_commands.hpp"

namespace app {

void add_tab_commands(CommandTable& table, shell::Shell& shell, tabs::TabList& list);

}  // namespace app

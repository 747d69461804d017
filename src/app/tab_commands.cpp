/*
 * Binds the three tab commands to the tabs module and captures the shell and the list by
 * reference, so both must outlive the command table.
 */
#include "app/tab_commands.hpp"

namespace app {

void add_tab_commands(CommandTable& table, shell::Shell& shell, tabs::TabList& list) {
    table.add("tab_change", [&shell, &list](const CallContext&, const Json& args) {
        return tabs::tab_change(shell, list, args);
    });
    table.add("tab_close", [&shell, &list](const CallContext&, const Json& args) {
        return tabs::tab_close(shell, list, args);
    });
    table.add("tab_list", [&list](const CallContext&, const Json&) { return tabs::tab_list(list); });
}

}  // namespace app

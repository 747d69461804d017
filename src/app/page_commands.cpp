/*
 * Registers the page-facing commands for passwords, logging and tabs into a command table. Each
 * entry is a lambda that reads its arguments, hands them to the vault, the log or the tabs module,
 * and turns any error into a failure. Both password commands capture the same vault through a
 * shared pointer, so it lives as long as either entry. The tab commands hold the shell and the
 * list by reference, so both must outlive the table.
 */
#include "app/page_commands.hpp"

#include <memory>

#include "base/log.hpp"
#include "secret/password_vault.hpp"

namespace app {

void add_secret_commands(app::CommandTable& table) {
    // One vault for the process, so the key is fetched once per run.
    auto vault = std::make_shared<secret::PasswordVault>();

    table.add("password_protect", [vault](const CallContext&, const base::Json& args) -> CommandResult {
        auto password = base::arg_string(args, "password_protect", "password");
        if (!password) return base::fail(password.error());
        // The clear password is wiped right after protect, whether or not protect succeeded, and
        // before either result is returned.
        auto stored = vault->protect(*password);
        secret::wipe(*password);
        if (!stored) return base::fail(stored.error());
        return base::Json(std::move(*stored));
    });

    table.add("password_unprotect", [vault](const CallContext&, const base::Json& args) -> CommandResult {
        auto stored = base::arg_string(args, "password_unprotect", "stored");
        if (!stored) return base::fail(stored.error());
        // A failed unprotect passes the vault's own error text through as the failure.
        auto clear = vault->unprotect(*stored);
        if (!clear) return base::fail(clear.error());
        return base::Json(std::move(*clear));
    });
}



CommandResult log_record(const Json& args) {
    constexpr std::string_view cmd = "log_record";
    auto level = arg_integer(args, cmd, "level");
    if (!level) return fail(level.error());
    // The level must be checked before indexing levels below: 1 maps to trace and 5 to error.
    if (*level < 1 || *level > 5) return argument_error(cmd, "level", "an integer from 1 (trace) to 5 (error)");
    auto message = arg_string(args, cmd, "message");
    if (!message) return fail(message.error());
    auto location = arg_string(args, cmd, "location");
    if (!location) return fail(location.error());
    if (auto* file = find_member(args, "file"); file && !file->is_null() && !file->is_string())
        return argument_error(cmd, "file", "a string");
    if (auto* line = find_member(args, "line"); line && !line->is_null() && !line->is_number_integer())
        return argument_error(cmd, "line", "an integer");
    if (auto* kv = find_member(args, "keyValues"); kv && !kv->is_null() && !kv->is_object())
        return argument_error(cmd, "keyValues", "an object");
    static constexpr base::LogLevel levels[] = {base::LogLevel::trace, base::LogLevel::debug, base::LogLevel::info,
                                                base::LogLevel::warn, base::LogLevel::error};
    // The target is "page" for an empty location, and otherwise "page:" followed by it.
    base::log_write(levels[*level - 1], location->empty() ? "page" : "page:" + *location, *message);
    return envelope(nullptr);
}

void add_log_commands(CommandTable& table) {
    table.add("log_record", [](const CallContext&, const Json& args) { return log_record(args); });
}


void add_tab_commands(CommandTable& table, shell::Shell& shell, tabs::TabList& list) {
    table.add("tab_change", [&shell, &list](const CallContext&, const base::Json& args) {
        return tabs::tab_change(shell, list, args);
    });
    table.add("tab_close", [&shell, &list](const CallContext&, const base::Json& args) {
        return tabs::tab_close(shell, list, args);
    });
    // tab_list takes no arguments, and whatever the page sends with it is ignored.
    table.add("tab_list", [&list](const CallContext&, const base::Json&) { return tabs::tab_list(list); });
}

}  // namespace app

/*
 * Registers the two password commands. Both capture one shared vault, so the table entries keep it
 * alive. protect wipes the clear password it received right after use, and both commands pass the
 * vault's error text straight through as the failure.
 */
#include "app/secret_commands.hpp"

#include <memory>

#include "secret/password_vault.hpp"

namespace app {

void add_secret_commands(CommandTable& table) {
    // One vault for the process, so the key is fetched once per run.
    auto vault = std::make_shared<secret::PasswordVault>();

    table.add("password_protect", [vault](const CallContext&, const Json& args) -> CommandResult {
        auto password = arg_string(args, "password_protect", "password");
        if (!password) return fail(password.error());
        auto stored = vault->protect(*password);
        // It is wiped before the result is checked, so a failed protect still clears it.
        secret::wipe(*password);
        if (!stored) return fail(stored.error());
        return Json(std::move(*stored));
    });

    table.add("password_unprotect", [vault](const CallContext&, const Json& args) -> CommandResult {
        auto stored = arg_string(args, "password_unprotect", "stored");
        if (!stored) return fail(stored.error());
        auto clear = vault->unprotect(*stored);
        if (!clear) return fail(clear.error());
        return Json(std::move(*clear));
    });
}

}  // namespace app

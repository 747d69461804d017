#include "secret/secret_commands.hpp"

#include <memory>

#include "secret/password_vault.hpp"

namespace secret {

void add_secret_commands(app::CommandTable& table) {
    // One vault for the process, so the key is fetched once per run.
    auto vault = std::make_shared<PasswordVault>();

    table.add("password_protect", [vault](const app::CallContext&, const app::Json& args) -> app::CommandResult {
        auto password = app::arg_string(args, "password_protect", "password");
        if (!password) return app::fail(password.error());
        auto stored = vault->protect(*password);
        wipe(*password);
        if (!stored) return app::fail(stored.error());
        return app::Json(std::move(*stored));
    });

    table.add("password_unprotect", [vault](const app::CallContext&, const app::Json& args) -> app::CommandResult {
        auto stored = app::arg_string(args, "password_unprotect", "stored");
        if (!stored) return app::fail(stored.error());
        auto clear = vault->unprotect(*stored);
        if (!clear) return app::fail(clear.error());
        return app::Json(std::move(*clear));
    });
}

}  // namespace secret

/*
 * Builds the updater's options from build-time defines and the program's identity, and registers
 * the update_check, update_download, update_install and app_restart commands. update_download
 * forwards each progress event to the pages as an update-progress event shaped by
 * progress_payload. The page names an update by the integer handle that update_check returned.
 */
#include "app/update_commands.hpp"

#include "base/identity.hpp"
#include "update/platform.hpp"

#ifndef KEYVALE_UPDATE_ENDPOINT
#define KEYVALE_UPDATE_ENDPOINT ""
#endif
#ifndef KEYVALE_UPDATE_PUBKEY
#define KEYVALE_UPDATE_PUBKEY ""
#endif

namespace app {

// The endpoint and public key are fixed by the preprocessor at build time, while the platform and
// version describe the running program.
update::UpdaterOptions build_updater_options() {
    update::UpdaterOptions options;
    options.endpoint = KEYVALE_UPDATE_ENDPOINT;
    options.public_key = KEYVALE_UPDATE_PUBKEY;
    options.platform = update::build_platform();
    options.current_version = base::kVersion;
    return options;
}

Json progress_payload(std::int64_t handle, const update::ProgressEvent& event) {
    using Kind = update::ProgressEvent::Kind;
    Json p = Json::object();
    p["handle"] = handle;
    switch (event.kind) {
    case Kind::started:
        p["event"] = "Started";
        // contentLength is null when the event carries no length.
        p["contentLength"] = event.content_length ? Json(*event.content_length) : Json(nullptr);
        break;
    case Kind::progress:
        p["event"] = "Progress";
        p["chunkLength"] = event.chunk_length;
        break;
    case Kind::finished:
        p["event"] = "Finished";
        break;
    }
    return p;
}

void add_update_commands(CommandTable& table, shell::Shell& shell, update::Updater& updater,
                         std::function<void()> restart) {
    table.add("update_check", [&updater](const CallContext&, const Json&) -> CommandResult {
        auto found = updater.check();
        if (!found) return fail(found.error());
        // When no update is found the answer is null rather than an error; a found update answers
        // with its fields and the handle used by later calls.
        if (!*found) return Json(nullptr);
        const auto& u = **found;
        Json d = Json::object();
        d["handle"] = u.handle;
        d["version"] = u.version;
        d["currentVersion"] = u.current_version;
        d["date"] = u.date;
        d["body"] = u.body;
        return d;
    });

    table.add("update_download", [&shell, &updater](const CallContext&, const Json& args) -> CommandResult {
        auto handle = arg_integer(args, "update_download", "handle");
        if (!handle) return fail(handle.error());
        // Progress goes out through shell.emit, tagged with the handle so the page can match each
        // event to its download.
        auto done = updater.download(*handle, [&shell, h = *handle](const update::ProgressEvent& e) {
            shell.emit("update-progress", progress_payload(h, e));
        });
        if (!done) return fail(done.error());
        return Json(nullptr);
    });

    table.add("update_install", [&updater](const CallContext&, const Json& args) -> CommandResult {
        auto handle = arg_integer(args, "update_install", "handle");
        if (!handle) return fail(handle.error());
        if (auto installed = updater.install(*handle); !installed) return fail(installed.error());
        return Json(nullptr);
    });

    // The restart callable is moved into the entry, and the command answers null after it returns.
    table.add("app_restart", [restart = std::move(restart)](const CallContext&, const Json&) -> CommandResult {
        restart();
        return Json(nullptr);
    });
}

}  // namespace app

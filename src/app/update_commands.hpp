#pragma once
// The updater's commands, as the page calls them:
//   update_check {}               -> null, or {handle, version, currentVersion, date, body}
//   update_download {handle}      -> null once downloaded and verified; meanwhile the
//                                    event `update-progress` {handle, event, contentLength
//                                    (Started), chunkLength (Progress)} goes to every page
//   update_install {handle}       -> null once the program's file is replaced
//   app_restart {}                -> null; the program then starts again
// Each fails with the updater's text.
#include <functional>

#include "app/commands.hpp"
#include "shell/shell.hpp"
#include "update/updater.hpp"

namespace app {

// The updater as this build is set up: its release endpoint and public key
// (none in a build that was given none), this platform and version.
update::UpdaterOptions build_updater_options();

// The event payload of one progress step.
Json progress_payload(std::int64_t handle, const update::ProgressEvent& event);

void add_update_commands(CommandTable& table, shell::Shell& shell, update::Updater& updater,
                         std::function<void()> restart);

}  // namespace app

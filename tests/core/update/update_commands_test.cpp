// The updater's commands as a page calls them, through the assembly and the
// recording shell: the answers' shapes, the progress events every page
// receives, and a restart that ends the loop with status 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/update_commands.hpp"
#include "support/fake_shell.hpp"
#include "test_signer.hpp"
#include "test_tls.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using testing_support::FakeShell;
using update_testing::HttpsServer;
using update_testing::Route;
using update_testing::TestAuthority;
using update_testing::TestKey;
using update_testing::to_base64;

// Runs a command as the page "main" would, and turns an error into {"failed": text}, so each test
// compares success and failure as one Json value.
Json call(app::App& core, const std::string& name, Json args = Json::object()) {
    auto result = core.commands().call(app::CallContext{"main"}, name, args);
    if (!result) return Json{{"failed", result.error()}};
    return *result;
}

TEST(UpdateCommands, CheckDownloadInstallRestart) {
    const fs::path dir = fs::temp_directory_path() / ("keyvale-update-commands-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    TestAuthority authority(dir);
    HttpsServer server(authority);
    TestKey key;
    const std::string bytes(1000, 'k');
    // A chunk of 250 over 1000 bytes is what makes the download report exactly four Progress
    // events.
    server.route("/release", Route{200, bytes, 250});
    // The signature's trusted comment is release_comment for 2.0.1 and this build's platform. The
    // whole signature file is Base64-encoded again into the manifest.
    Json manifest = {{"version", "2.0.1"},
                     {"notes", "notes"},
                     {"pub_date", "2026-03-01T12:00:00Z"},
                     {"platforms",
                      {{update::build_platform(),
                        {{"url", server.url("/release")},
                         {"signature", to_base64(key.sign(
                                           bytes, {.trusted_comment = update::release_comment(
                                                       "2.0.1", update::build_platform())}))}}}}}};
    server.route("/latest.json", Route{200, manifest.dump()});
    const fs::path program = dir / "keyvale";
    std::ofstream(program) << "old";

    update::UpdaterOptions options;
    options.endpoint = server.url("/latest.json");
    options.public_key = key.public_key_setting();
    // The pre-release 2.0.0-2 ranks below 2.0.1, so the check finds an update.
    options.current_version = "2.0.0-2";
    options.ca_file = authority.ca_file();
    options.install_path = program;
    FakeShell shell;
    app::App core(shell, options);

    Json found = call(core, "update_check");
    ASSERT_TRUE(found.contains("handle")) << found.dump();
    Json handle = found["handle"];
    // The manifest's notes come back as "body" and pub_date as "date", next to the handle and both
    // versions.
    EXPECT_EQ(found, (Json{{"handle", handle},
                           {"version", "2.0.1"},
                           {"currentVersion", "2.0.0-2"},
                           {"date", "2026-03-01T12:00:00Z"},
                           {"body", "notes"}}));

    // The download answers null. Its progress reaches the page only as shell events named
    // update-progress, each of which carries the handle.
    EXPECT_EQ(call(core, "update_download", {{"handle", handle}}), Json(nullptr));
    std::vector<Json> progress;
    for (auto& e : shell.events())
        if (e.name == "update-progress") progress.push_back(e.payload);
    std::vector<Json> expected = {{{"handle", handle}, {"event", "Started"}, {"contentLength", 1000}}};
    for (int i = 0; i < 4; ++i) expected.push_back({{"handle", handle}, {"event", "Progress"}, {"chunkLength", 250}});
    expected.push_back({{"handle", handle}, {"event", "Finished"}});
    EXPECT_EQ(progress, expected);

    EXPECT_EQ(call(core, "update_install", {{"handle", handle}}), Json(nullptr));
    // Handle 99 was never given out. The string "1" is refused by the argument check instead of
    // being read as a number.
    EXPECT_EQ(call(core, "update_install", {{"handle", 99}}),
              (Json{{"failed", "no update with handle 99: check for updates again"}}));
    EXPECT_EQ(call(core, "update_download", {{"handle", "1"}}),
              (Json{{"failed", "invalid args `handle` for command `update_download`: expected an integer"}}));

    EXPECT_FALSE(core.restart_requested());
    // app_restart sets the restart flag and ends the loop through the shell, whose last recorded
    // call is an exit with status 0.
    EXPECT_EQ(call(core, "app_restart"), Json(nullptr));
    EXPECT_TRUE(core.restart_requested());
    EXPECT_EQ(shell.calls().back(), "exit:0");
    fs::remove_all(dir);
}

// The assembly as built here: no endpoint, so no update and no network;
// the files it would take are those of the platform it was built for.
TEST(UpdateCommands, UnconfiguredBuildHasNoUpdate) {
    // App is built here without updater options, and the check answers null with no network.
    EXPECT_EQ(app::build_updater_options().platform, update::build_platform());
    FakeShell shell;
    app::App core(shell);
    EXPECT_EQ(call(core, "update_check"), Json(nullptr));
}

}  // namespace

// The core's reactions to the window's life, against the recording shell:
// close request, page loads, second launch (deferred until the first load),
// the tray made once with its menu text replaced, and its quit item. And the
// rule that no command's arguments ever reach the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "base/log.hpp"
#include "support/fake_shell.hpp"

namespace {

using base::Json;
using testing_support::FakeShell;

// Each case replays a sequence of App member calls on a fresh core and compares the shell calls in
// order. A second launch before any load records nothing until the load, and then only one show
// and focus. Each load shows and focuses again after a hide.
TEST(Lifecycle, WindowReactions) {
    struct Case {
        const char* name;
        std::vector<void (app::App::*)()> events;
        std::vector<std::string> calls;
    } table[] = {
        {"close request hides", {&app::App::close_requested}, {"window_hide"}},
        {"each load shows and focuses",
         {&app::App::main_view_loaded, &app::App::close_requested, &app::App::main_view_loaded},
         {"window_show", "window_focus", "window_hide", "window_show", "window_focus"}},
        {"second launch before the first load waits for it",
         {&app::App::second_launch, &app::App::main_view_loaded},
         {"window_show", "window_focus"}},
        {"second launch after the load shows without restoring",
         {&app::App::main_view_loaded, &app::App::close_requested, &app::App::second_launch},
         {"window_show", "window_focus", "window_hide", "window_show", "window_focus"}},
    };
    // SCOPED_TRACE puts the case name on any failure inside the loop.
    for (auto& c : table) {
        SCOPED_TRACE(c.name);
        FakeShell shell;
        app::App core(shell);
        for (auto event : c.events) (core.*event)();
        EXPECT_EQ(shell.calls(), c.calls);
    }
}

// Eight concurrent init_tray calls, each under its own label, all succeed; after one more call
// with new text there is still a single icon, and it shows the last text. A non-string text fails.
TEST(Lifecycle, InitTrayMakesOneIconWithTheLastTextAndItsItemQuitsWithZero) {
    FakeShell shell;
    app::App core(shell);
    std::vector<std::future<base::Result<base::Json>>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [&core, i] {
            return core.commands().call({"t" + std::to_string(i)}, "init_tray", Json{{"text", "Quit"}});
        }));
    for (auto& c : calls) EXPECT_EQ(c.get()->dump(), R"({"code":0,"data":null,"msg":null})");
    ASSERT_TRUE(core.commands().call({"main"}, "init_tray", Json{{"text", "退出"}}));
    EXPECT_EQ(shell.tray_icons, 1);
    EXPECT_EQ(shell.tray_text, "退出");
    EXPECT_FALSE(core.commands().call({"main"}, "init_tray", Json{{"text", 1}}));

    // Calls are cleared so the check sees only what the tray's quit item does. tray_quit must have
    // been set for the item to be invoked.
    shell.clear_calls();
    ASSERT_TRUE(shell.tray_quit);
    shell.tray_quit();
    EXPECT_EQ(shell.calls(), std::vector<std::string>{"exit:0"});
}

TEST(Lifecycle, CommandArgumentsNeverReachTheLog) {
    // The folder is per process and emptied first, so an earlier run's log cannot match.
    auto folder = std::filesystem::temp_directory_path() / ("keyvale-noargs-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(base::open_log({folder, "Keyvale", false}));
    {
        FakeShell shell;
        // Failing create and emit make those error paths write too; the secret is placed in names,
        // passwords, data, evt, an unknown command's arguments and a malformed init_tray call.
        shell.fail_ops = {"create", "emit"};
        app::App core(shell);
        const std::string secret = "s3cret-Pa55";
        Json host = {{"id", "7"}, {"name", secret}, {"password", secret},
                     {"node", Json::array({{{"host", "127.0.0.1"}, {"port", "1"}, {"password", secret}}})}};
        core.commands().call({"main"}, "request", {{"path", "/status"}, {"connectionInfo", host}, {"data", secret}});
        core.commands().call({"main"}, "tab_change", {{"tab", host}});
        core.commands().call({"main"}, "emit_event", {{"evt", secret}, {"data", secret}});
        core.commands().call({"main"}, "no_such_command", {{"password", secret}});
        core.commands().call({"main"}, "init_tray", {{"text", 5}, {"password", secret}});
        // The log is closed before both files are read back, and neither file may contain the
        // secret.
        base::close_log();
        for (const char* name : {"Keyvale.log", "logs.log"}) {
            std::ifstream in(folder / name);
            std::ostringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str().find(secret), std::string::npos) << name << ": " << text.str();
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

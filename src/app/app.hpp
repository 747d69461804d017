#pragma once
// Assembly of the core: the command table with the program's commands, and
// the reactions to window events that the backends report. Platform-neutral:
// everything it needs of the platform comes through `shell::Shell`.
#include <mutex>
#include <string>

#include "app/commands.hpp"
#include "app/worker_pool.hpp"
#include "shell/shell.hpp"
#include "tabs/tab_commands.hpp"

namespace app {

class App final : public shell::Core {
public:
    explicit App(shell::Shell& shell);
    ~App() override;

    CommandTable& commands() { return table_; }
    shell::Shell& shell() { return shell_; }

    // shell::Core
    void invoke(const std::string& label, const std::string& name, Json args, Done done) override;
    void main_view_loaded() override;  // each completed load of the view "main"
    void close_requested() override;   // close request of the main window
    // Another copy of the program was started: show and focus the window.
    // Before the first load of the view "main" has finished, the window is
    // not ready to be shown; the activation then waits for that load.
    void second_launch();

private:
    void add_commands();

    shell::Shell& shell_;
    tabs::TabList tabs_;
    WorkerPool pool_;
    CommandTable table_;
    std::mutex tray_mu_;  // one `init_tray` at a time: only one icon may ever exist
    bool main_loaded_ = false;  // UI thread only
};

}  // namespace app

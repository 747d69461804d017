#pragma once
// Assembly of the core: the command table with the program's commands, and
// the reactions to window events that the backends report. Platform-neutral:
// everything it needs of the platform comes through `shell::Shell`.
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/commands.hpp"
#include "app/streams.hpp"
#include "app/worker_pool.hpp"
#include "shell/shell.hpp"
#include "tabs/tab_commands.hpp"
#include "update/updater.hpp"

namespace app {

// Requests that may run at once. Each may hold a worker thread for as long as
// Redis keeps it waiting (BLPOP key 0); the pool has room for twice as many
// threads, so the other commands (quit, tabs, window) always find one. A
// request beyond the limit is refused at once instead of queueing.
inline constexpr std::size_t kMaxRunningRequests = 256;

class App final : public shell::Core {
public:
    explicit App(shell::Shell& shell);
    // With the updater set up by the caller (tests point it at their server).
    App(shell::Shell& shell, update::UpdaterOptions updater);
    ~App() override;

    CommandTable& commands() { return table_; }
    shell::Shell& shell() { return shell_; }

    // shell::Core
    void invoke(const std::string& label, const std::string& name, Json args, Done done) override;
    void main_view_loaded() override;  // each completed load of the view "main"
    void close_requested() override;   // close request of the main window
    // Cancels the page's requests still waiting on Redis and ends its live
    // streams.
    void page_gone(const std::string& label) override;
    // Another copy of the program was started: show and focus the window.
    // Before the first load of the view "main" has finished, the window is
    // not ready to be shown; the activation then waits for that load.
    void second_launch();

    // `app_restart` was called: once the loop has ended, the process starts
    // the program again before it ends.
    bool restart_requested() const { return restart_requested_; }
    // Ends the SSH sessions kept for tunnels (at exit): each says goodbye to
    // its server, and requests still reading through one see it end.
    void close_kept_sessions();

private:
    void add_commands();

    shell::Shell& shell_;
    tabs::TabList tabs_;
    WorkerPool pool_;
    CommandTable table_;
    // Requests under way, by the label of the page that sent them, each with
    // the `cancelId` its page gave it (empty when none) for `request_cancel`.
    std::mutex requests_mu_;
    std::map<std::string, std::multimap<std::string, std::shared_ptr<rdb::CancelSignal>>> requests_;
    std::size_t running_requests_ = 0;
    std::mutex tray_mu_;  // one `init_tray` at a time: only one icon may ever exist
    bool main_loaded_ = false;  // UI thread only
    update::Updater updater_;
    std::atomic<bool> restart_requested_ = false;
    // Live streams hold connections of their own until stopped; destroyed
    // first, so every stream has ended before the rest of the core goes.
    StreamHub streams_{shell_};
};

}  // namespace app

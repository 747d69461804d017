#pragma once
// The desktop program put together, the one way it is started: the program
// itself, its tests and its benchmarks all run what this assembles, so they
// can't drift apart.
//
// A start takes, in this order: the single-instance claim (a launch while
// another copy runs is handed over to it before anything else happens, so it
// never touches the files the running copy writes), the log, the display,
// the GTK shell on the per-user web data folders with the saved window state
// applied, and the core attached to it, with the page drawing its own title
// bar.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_single_instance.hpp"
#include "shell/window_state.hpp"

namespace app::desktop {

// Why a launch opens no window, and how it ends.
struct NoWindow {
    int status = 0;      // the launch's exit status
    std::string reason;  // what stopped it, as the user reads it
    bool tell = false;   // whether the program says so on stderr (others end quietly)
};

class Program {
public:
    ~Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    shell::gtk::GtkShell& shell() { return *shell_; }
    App& core() { return *core_; }

    // Runs the event loop until the program is asked to end, then keeps what
    // outlives the run: the window state is written (when the window was
    // ever placed), and for a restart the single-instance claim is let go so
    // the new copy can take it. Returns the exit status asked for.
    int run();

private:
    friend base::Result<std::unique_ptr<Program>, NoWindow> start(const std::vector<std::string>& args);
    Program() = default;

    // Destroyed from the bottom up: the core before the shell it uses, the
    // log last, once nothing writes to it any more.
    struct LogHold {
        ~LogHold();  // closes the log
    };
    std::unique_ptr<LogHold> log_;
    std::unique_ptr<shell::gtk::SingleInstance> instance_;
    std::filesystem::path state_path_;
    shell::WindowStates states_;
    std::unique_ptr<shell::gtk::GtkShell> shell_;
    std::unique_ptr<App> core_;
};

// Starts the desktop program for this launch; `args` (the command line) go
// to the running copy when there is one. The XDG folders come from the
// environment. Nothing is left running when it fails: a launch handed over,
// a claim or log that can't be set up and a missing display all come back as
// a NoWindow.
base::Result<std::unique_ptr<Program>, NoWindow> start(const std::vector<std::string>& args);

}  // namespace app::desktop

/*
 * Assembles and runs the desktop program. `start` fills a Program step by step: it takes the
 * single-instance claim, opens the log, checks the display, builds the GTK shell with the saved
 * window state, then creates the App and attaches it. Each failing step returns a NoWindow with
 * its exit status and whether to tell the user. `run` drives the shell loop and afterwards keeps
 * the window state and, for a restart, releases the claim.
 */
#include "app/desktop/desktop_program.hpp"

#include "base/identity.hpp"
#include "base/log.hpp"
#include "base/xdg_paths.hpp"

namespace app::desktop {

namespace {

constexpr const char* kLogTarget = "keyvale";

}  // namespace

Program::LogHold::~LogHold() { base::close_log(); }

int Program::run() {
    const int status = shell_->run();
    // Releasing the claim before returning lets the restarted copy claim it instead of handing
    // over to this one.
    if (core_->restart_requested()) instance_.reset();
    if (shell_->window_state_known()) {
        // A state that can't be written is only logged: the exit status stays the loop's own.
        states_["main"] = shell_->window_state();
        if (auto written = shell::write_window_states(state_path_, states_); !written)
            base::log_write(base::LogLevel::error, kLogTarget, "window state: " + written.error());
    }
    return status;
}

base::Result<std::unique_ptr<Program>, NoWindow> start(const std::vector<std::string>& args) {
    auto claim = shell::gtk::SingleInstanceClaim::claim(base::runtime_folder(), base::kIdentifier, args);
    // A failed claim still exits with status 0 but is reported on stderr.
    if (!claim) return NoWindow{0, std::string(base::kProductName) + ": " + claim.error(), true};
    // The running copy logs the hand-over.
    if (claim->handed_over) return NoWindow{0, "handed over to the running copy", false};

    // Plain `new` is needed because Program's constructor is private, and std::make_unique has no
    // access to it.
    std::unique_ptr<Program> program(new Program);
    program->instance_ = std::move(claim->primary);
    // The log opens only after the claim, so a launch handed over never writes to the running
    // copy's log.
    if (auto log = base::open_log({base::default_log_folder(), base::kProductName, true}); !log)
        return NoWindow{0, "the log can't be opened: " + log.error(), false};
    program->log_ = std::make_unique<Program::LogHold>();

    // No display is the one failure that ends with status 1.
    if (!shell::gtk::open_display())
        return NoWindow{1,
                        std::string(base::kProductName) +
                            " needs a display for its window; run `keyvale --serve` to use it in a browser.",
                        true};
    shell::gtk::GtkOptions options;
    options.title = base::kProductName;
    options.data_dir = (base::data_folder() / "webdata").string();
    options.cache_dir = (base::cache_folder() / "webcache").string();
    program->shell_ = std::make_unique<shell::gtk::GtkShell>(options);

    program->state_path_ = shell::default_window_state_path();
    program->states_ = shell::read_window_states(program->state_path_);
    // The saved state is applied before the core attaches and the page loads.
    if (auto saved = program->states_.find("main"); saved != program->states_.end())
        program->shell_->apply_window_state(saved->second);

    program->core_ = std::make_unique<App>(*program->shell_);
    program->shell_->attach(*program->core_);
    program->shell_->remove_native_frame();
    // A later launch of the program arrives here and shows the window through `second_launch`.
    program->instance_->set_launch_handler([core = program->core_.get()] { core->second_launch(); });
    return program;
}

}  // namespace app::desktop

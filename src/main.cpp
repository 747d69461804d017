// Process entry: picks the backend, assembles the core and runs the event loop.
//
//   keyvale                 the desktop window (needs a display)
//   keyvale --serve [...]   the page in a browser over loopback
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <vector>

#include "app/app.hpp"
#include "app/identity.hpp"
#include "app/log.hpp"
#include "app/window_state.hpp"
#include "app/xdg_paths.hpp"

#ifdef KEYVALE_WITH_GTK
#include <gtk/gtk.h>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_single_instance.hpp"
#endif
#ifdef KEYVALE_WITH_WEB
#include "shell/web/web_main.hpp"
#endif

namespace {

bool wants_serve(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--serve") == 0) return true;
    return false;
}

#ifdef KEYVALE_WITH_GTK
constexpr const char* kLogTarget = "keyvale";

// Start-up of the desktop program. Each component that cannot be set up ends
// the start-up quietly with status 0; a launch while another copy runs is
// handed over to it and ends with 0.
//
// The hand-over comes before the log opens: opening applies the size rule,
// and a second launch would otherwise delete the log file the running copy
// is still writing to, losing every line it writes from then on.
int run_desktop(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto instance = shell::gtk::SingleInstanceClaim::claim(app::runtime_folder(), app::kIdentifier, args);
    if (!instance) {
        std::fprintf(stderr, "Keyvale: %s\n", instance.error().c_str());
        return 0;
    }
    if (instance->handed_over) return 0;  // the running copy logs the hand-over

    if (!app::open_log({app::default_log_folder(), app::kProductName, true})) return 0;

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "Keyvale needs a display for its window; run `keyvale --serve` to use it in a browser.\n");
        return 1;
    }
    shell::gtk::GtkOptions options;
    options.title = app::kProductName;
    options.data_dir = (app::data_folder() / "webdata").string();
    options.cache_dir = (app::cache_folder() / "webcache").string();
    shell::gtk::GtkShell shell(options);

    const auto state_path = app::default_window_state_path();
    app::WindowStates states = app::read_window_states(state_path);
    if (auto saved = states.find("main"); saved != states.end()) shell.apply_window_state(saved->second);

    app::App core(shell);
    shell.attach(core);
    shell.remove_native_frame();  // the page draws its own title bar
    instance->primary->set_launch_handler([&core] { core.second_launch(); });

    app::log_write(app::LogLevel::info, kLogTarget, std::string(app::kProductName) + " " + app::kVersion + " started");
    int status = shell.run();

    if (shell.window_state_known()) {
        states["main"] = shell.window_state();
        if (auto written = app::write_window_states(state_path, states); !written)
            app::log_write(app::LogLevel::error, kLogTarget, "window state: " + written.error());
    }
    app::log_write(app::LogLevel::info, kLogTarget, "exiting with status " + std::to_string(status));
    app::close_log();
    // The state is saved; end here rather than through the destructors. A
    // command may still hold a worker (a blocking Redis read without time
    // limit, or a window operation waiting for the loop that just ended),
    // and the pool would wait for it for ever.
    std::fflush(nullptr);
    _exit(status);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    pthread_setname_np(pthread_self(), "main");
    if (wants_serve(argc, argv)) {
#ifdef KEYVALE_WITH_WEB
        return shell::web::serve_main(argc, argv);
#else
        std::fprintf(stderr, "this build has no browser mode\n");
        return 1;
#endif
    }
#ifdef KEYVALE_WITH_GTK
    return run_desktop(argc, argv);
#else
    std::fprintf(stderr, "this build has no desktop window; run `keyvale --serve`\n");
    return 1;
#endif
}

// Process entry: picks the mode, starts the program in it (the desktop one as
// app/desktop assembles it, the browser mode here) and runs its event loop.
//
//   keyvale                 the desktop window (needs a display)
//   keyvale --serve [...]   the page in a browser over loopback
//   keyvale --version       the version, such as "Keyvale 2.0.0-2"
//   keyvale --help          both modes' options
//
// Both modes share one way out: once the loop has ended and what the mode
// keeps between runs is saved (the window state), the log is closed and the
// process ends at once with the requested status. It does not wait for the
// commands still running: a request may be blocked on Redis without a time
// limit (BLPOP key 0), or a window operation may wait for the loop that just
// ended, and waiting for them would keep the process (and the browser mode's
// port) for ever.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/restart.hpp"
#include "base/identity.hpp"
#include "base/log.hpp"

#ifdef KEYVALE_WITH_GTK
#include "app/desktop/desktop_program.hpp"
#endif
#ifdef KEYVALE_WITH_WEB
#include "shell/web/open_browser.hpp"
#include "shell/web/serve_options.hpp"
#include "shell/web/web_shell.hpp"
#endif

namespace {

constexpr const char* kLogTarget = "keyvale";

bool wants_serve(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--serve") == 0) return true;
    return false;
}

// The options of both modes. The desktop window takes none of its own: any
// other argument is refused rather than handed to GTK or to a running copy.
std::string usage() {
    std::string text =
        "usage: keyvale [--version | --help]\n"
        "  with no option, opens the Keyvale window\n"
        "  --version  print the version\n"
        "  --help     print this help\n";
#ifdef KEYVALE_WITH_WEB
    text += shell::web::serve_usage();
#endif
    return text;
}

// Answers --version and --help, and refuses anything else, before any part
// of the desktop mode starts (a second copy's hand-over included). Returns the
// exit status when the command line is answered here, nothing when the window
// should open.
std::optional<int> answer_desktop_options(int argc, char** argv) {
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            std::fprintf(stderr, "keyvale: unknown argument `%s`\n%s", argv[i], usage().c_str());
            return 2;
        }
    }
    if (help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (version) {
        std::printf("%s %s\n", base::kProductName, base::kVersion);
        return 0;
    }
    return std::nullopt;
}

// Runs the core until `run_loop` (the backend's event loop, and what it
// keeps between runs) returns, then leaves the process.
template <typename RunLoop>
[[noreturn]] void run_core(app::App& core, RunLoop run_loop) {
    base::log_write(base::LogLevel::info, kLogTarget,
                    std::string(base::kProductName) + " " + base::kVersion + " started");
    int status = run_loop();
    if (core.restart_requested())  // after an update; the single-instance claim is already let go
        if (auto started = app::start_program_again(); !started)
            base::log_write(base::LogLevel::error, kLogTarget, started.error());
    base::log_write(base::LogLevel::info, kLogTarget, "exiting with status " + std::to_string(status));
    core.close_kept_sessions();
    base::close_log();
    std::fflush(nullptr);
    _exit(status);
}

#ifdef KEYVALE_WITH_GTK
// A launch while another copy runs is handed over to it and ends with
// status 0; so does one whose single-instance claim or log can't be set up.
// Without a display it ends with 1.
int run_desktop(int argc, char** argv) {
    auto started = app::desktop::start({argv, argv + argc});
    if (!started) {
        if (started.error().tell) std::fprintf(stderr, "%s\n", started.error().reason.c_str());
        return started.error().status;
    }
    app::desktop::Program& program = **started;
    run_core(program.core(), [&] { return program.run(); });
}
#endif

#ifdef KEYVALE_WITH_WEB
// Binds 127.0.0.1, prints the one line with the address to open (token
// included) and serves until `quit` or a signal. A bad argument returns 2, a
// taken port or an unusable log 1, after saying why on stderr.
int run_browser_mode(int argc, char** argv) {
    base::Result<shell::web::ServeOptions> options = base::fail("");
    try {
        options = shell::web::parse_serve_options(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keyvale: %s\n", e.what());
        return 1;
    }
    if (!options) {
        std::fprintf(stderr, "keyvale: %s\n%s", options.error().c_str(),
                     std::string(shell::web::serve_usage()).c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(std::string(shell::web::serve_usage()).c_str(), stdout);
        return 0;
    }

    shell::web::WebOptions web;
    web.port = options->port;
    web.token = options->token;
    shell::web::WebShell shell(web);
    if (auto listening = shell.listen(); !listening) {
        std::fprintf(stderr, "keyvale: %s\n", listening.error().c_str());
        return 1;
    }
    // The same log as the desktop program: page records (a failed update,
    // say) land in the log files here too.
    if (auto log = base::open_log({base::default_log_folder(), base::kProductName, true}); !log) {
        std::fprintf(stderr, "keyvale: %s\n", log.error().c_str());
        return 1;
    }
    app::App core(shell);
    shell.attach(core);
    shell.stop_on_signals();

    std::printf("Keyvale is serving on %s\n", shell.address().c_str());
    std::fflush(stdout);
    if (options->open) shell::web::open_in_browser(shell.address());
    run_core(core, [&] { return shell.run(); });
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (wants_serve(argc, argv)) {
#ifdef KEYVALE_WITH_WEB
        return run_browser_mode(argc, argv);
#else
        std::fprintf(stderr, "this build has no browser mode\n");
        return 1;
#endif
    }
    if (auto answered = answer_desktop_options(argc, argv)) return *answered;
#ifdef KEYVALE_WITH_GTK
    return run_desktop(argc, argv);
#else
    std::fprintf(stderr, "this build has no desktop window; run `keyvale --serve`\n");
    return 1;
#endif
}

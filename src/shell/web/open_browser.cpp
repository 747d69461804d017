#include "shell/web/web_main.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/identity.hpp"
#include "app/log.hpp"
#include "shell/web/serve_options.hpp"
#include "shell/web/web_shell.hpp"

extern char** environ;

namespace shell::web {

namespace {

constexpr auto kExitGrace = std::chrono::seconds(2);

// Hands the address to the desktop's default browser. A failure only costs
// the convenience: the address is printed already.
void open_in_browser(const std::string& address) {
    std::string program = "xdg-open";
    char* args[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, args, environ);
    if (rc != 0) {
        std::fprintf(stderr, "keyvale: could not start xdg-open (%s); open the address yourself\n", std::strerror(rc));
        return;
    }
    std::thread([pid] {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            std::fprintf(stderr, "keyvale: xdg-open could not open the address; open it yourself\n");
    }).detach();
}

}  // namespace

int serve_main(int argc, char** argv) {
    app::Result<ServeOptions> options = app::fail("");
    try {
        options = parse_serve_options(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keyvale: %s\n", e.what());
        return 1;
    }
    if (!options) {
        std::fprintf(stderr, "keyvale: %s\n%s", options.error().c_str(), std::string(serve_usage()).c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(std::string(serve_usage()).c_str(), stdout);
        return 0;
    }

    WebOptions web;
    web.port = options->port;
    web.token = options->token;
    WebShell shell(web);
    if (auto listening = shell.listen(); !listening) {
        std::fprintf(stderr, "keyvale: %s\n", listening.error().c_str());
        return 1;
    }
    // The same log as the desktop program: page records (a failed update,
    // say) land in the log files here too.
    if (auto log = app::open_log({app::default_log_folder(), app::kProductName, true}); !log) {
        std::fprintf(stderr, "keyvale: %s\n", log.error().c_str());
        return 1;
    }
    app::App core(shell);
    shell.attach(core);
    shell.stop_on_signals();

    std::printf("Keyvale is serving on %s\n", shell.address().c_str());
    std::fflush(stdout);
    if (options->open) open_in_browser(shell.address());
    int status = shell.run();
    // Ending the core waits for the commands still running, and a request
    // blocked on Redis (BLPOP without a time-out) never ends by itself: the
    // process would stay, holding the port, after the user quit. Give the
    // orderly end a moment, then leave without it.
    std::thread([status] {
        std::this_thread::sleep_for(kExitGrace);
        std::fflush(nullptr);
        std::_Exit(status);
    }).detach();
    return status;
}

}  // namespace shell::web

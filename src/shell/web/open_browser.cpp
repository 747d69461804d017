/*
 * Starts xdg-open on the address through posix_spawnp, which searches PATH and passes on this
 * process's environment; a spawn failure is reported on stderr and the call returns.
 */
#include "shell/web/open_browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>


extern char** environ;

namespace shell::web {

void open_in_browser(const std::string& address) {
    std::string program = "xdg-open";
    char* args[] = {program.data(), const_cast<char*>(address.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, args, environ);
    if (rc != 0) {
        std::fprintf(stderr, "keyvale: could not start xdg-open (%s); open the address yourself\n", std::strerror(rc));
        return;
    }
    // Reaping on a detached thread spares the caller the wait; only a normal exit with status 0
    // counts as success.
    std::thread([pid] {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            std::fprintf(stderr, "keyvale: xdg-open could not open the address; open it yourself\n");
    }).detach();
}

}  // namespace shell::web

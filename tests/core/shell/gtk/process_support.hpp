#pragma once
// Starting and ending other programs from a desktop test: the built program
// itself, an XEmbed tray, a private session bus.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gtk_test_support.hpp"

extern char** environ;

namespace gtk_test {

using Environment = std::map<std::string, std::optional<std::string>>;

// Makes XDG folders of their own under `root` (private, as the runtime folder
// must be); the variables that point there.
inline std::map<std::string, std::string> own_xdg_folders(const std::filesystem::path& root) {
    for (auto* d : {"config", "data", "cache", "runtime"}) {
        std::filesystem::create_directories(root / d);
        std::filesystem::permissions(root / d, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    return {{"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"XDG_RUNTIME_DIR", (root / "runtime").string()}};
}

// Points this process's XDG folders at folders of its own under `root`.
inline void use_own_xdg_folders(const std::filesystem::path& root) {
    for (const auto& [name, value] : own_xdg_folders(root)) setenv(name.c_str(), value.c_str(), 1);
}

// XDG folders of their own under `root` for a program a test starts, and the
// environment that sends it there: no session bus (the key file and the
// XEmbed tray) and no GL compositing, which is slow to first paint with
// software GL.
inline Environment own_program_folders(const std::filesystem::path& root) {
    Environment env{{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    for (auto& [name, value] : own_xdg_folders(root)) env[name] = value;
    return env;
}

// Starts a program with extra environment (a value of nothing removes the
// variable); its output goes to `log`. -1 when it could not be started.
inline pid_t spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& log) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) {
        if (v)
            merged[k] = *v;
        else
            merged.erase(k);
    }
    std::vector<std::string> env_text;
    for (auto& [k, v] : merged) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status, or nothing if the process still runs after `limit`.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> status;
    wait_until(
        [&] {
            int s = 0;
            if (waitpid(pid, &s, WNOHANG) == pid) status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            return status.has_value();
        },
        limit);
    return status;
}

// SIGTERM, then SIGKILL if the process is still there after ten seconds.
inline void stop(pid_t pid) {
    if (pid <= 0 || kill(pid, SIGTERM) != 0) return;  // already ended and reaped
    if (!wait_exit(pid, std::chrono::seconds(10))) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace gtk_test

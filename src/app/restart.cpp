#include "app/restart.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace app {

base::Status start_program_again() {
    // The same arguments, read back from the kernel: the toolkit may have
    // taken its own options out of argv since.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmdline.size();) {
        auto end = cmdline.find('\0', at);
        if (end == std::string::npos) end = cmdline.size();
        args.push_back(cmdline.substr(at, end - at));
        at = end + 1;
    }
    if (args.empty()) return base::fail("couldn't restart: the program's arguments can't be read");

    std::string program;
    {
        char buf[4096];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return base::fail(std::string("couldn't restart: ") + std::strerror(errno));
        program.assign(buf, static_cast<std::size_t>(n));
        // After an install the old file is gone and the link reads
        // "<path> (deleted)"; the path itself now holds the new release.
        constexpr std::string_view deleted = " (deleted)";
        if (program.ends_with(deleted)) program.resize(program.size() - deleted.size());
    }

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return base::fail("couldn't restart " + program + ": " + std::strerror(err));
    return base::ok();
}

}  // namespace app

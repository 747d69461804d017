#include "base/xdg_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/identity.hpp"

namespace base {

namespace {

// $HOME, else the account's home folder, else the root: never the working
// folder, which would scatter files (a key file among them) wherever the
// program happened to be started.
std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    if (h && *h == '/') return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/') return pw->pw_dir;
    return "/";
}

// A variable that is unset, empty or relative is ignored.
std::filesystem::path base(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v && *v == '/') return v;
    return home() / fallback;
}

}  // namespace

std::filesystem::path config_folder() { return base("XDG_CONFIG_HOME", ".config") / kIdentifier; }
std::filesystem::path data_folder() { return base("XDG_DATA_HOME", ".local/share") / kIdentifier; }
std::filesystem::path cache_folder() { return base("XDG_CACHE_HOME", ".cache") / kIdentifier; }

std::filesystem::path runtime_folder() {
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    if (v && *v == '/') return v;
    return cache_folder();
}

}  // namespace base

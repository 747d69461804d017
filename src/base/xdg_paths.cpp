#include "app/xdg_paths.hpp"

#include <cstdlib>

#include "app/identity.hpp"

namespace app {

namespace {

std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    return h && *h ? std::filesystem::path(h) : std::filesystem::current_path();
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

}  // namespace app

#pragma once
// The per-user folders the program keeps its files in, named after the
// identifier: $XDG_CONFIG_HOME/org.keyvale.app (window state),
// $XDG_DATA_HOME/org.keyvale.app (logs, web data), and $XDG_RUNTIME_DIR for
// the single-instance lock and socket. Unset or relative variables fall back
// to the XDG defaults under $HOME, as the XDG rules require.
#include <filesystem>

namespace base {

std::filesystem::path config_folder();   // …/org.keyvale.app
std::filesystem::path data_folder();     // …/org.keyvale.app
std::filesystem::path cache_folder();    // …/org.keyvale.app
// $XDG_RUNTIME_DIR itself; without it the cache folder stands in.
std::filesystem::path runtime_folder();

}  // namespace base

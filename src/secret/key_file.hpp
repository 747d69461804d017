#pragma once
// The password key kept in a file of the user's own, used when no keyring
// answers.
//
// The file holds the 32 key bytes and nothing else. It is created once with
// mode 0600 inside a folder of mode 0700, and written under a temporary name
// and linked into place, so two programs starting at the same moment end up
// with the same key and nobody ever reads a half-written file. An existing
// file is used only when it is a regular file of this user that nobody else
// can read or write and holds exactly a key: anything else is refused rather
// than silently replaced, since replacing it would lose every password saved
// under it.
#include <filesystem>

#include "base/result.hpp"
#include "secret/secretbox.hpp"

namespace secret {

// $XDG_CONFIG_HOME/org.keyvale.app, or ~/.config/org.keyvale.app.
std::filesystem::path default_key_dir();

base::Result<Key> load_or_create_key_file(const std::filesystem::path& dir);

inline constexpr const char* kKeyFileName = "password.key";

}  // namespace secret

#pragma once
// The password key kept in the user's keyring (the Secret Service).
//
// One item of the schema "org.keyvale.app" holds the key as base64. The first
// call that finds no item makes a new key and stores it. Every keyring call is
// bounded by `timeout`: a session bus whose keyring never answers (no keyring
// daemon, a locked collection waiting on a prompt) ends in a failure, not a
// hang, and the caller falls back to the key file.
#include <chrono>

#include "base/result.hpp"
#include "secret/secretbox.hpp"

namespace secret {

// False when this process has no session bus to ask (no bus address set and
// no socket at $XDG_RUNTIME_DIR/bus). Asked first, so that the library never
// tries to start a bus of its own.
bool session_bus_present();

base::Result<Key> load_or_create_keyring_key(std::chrono::milliseconds timeout);

}  // namespace secret

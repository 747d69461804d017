#pragma once
// The command that trusts an SSH server's host key, on the user's yes:
//   ssh_trust_host {host, port, fingerprint}   -> {"code":0,"data":null,"msg":null}
// It connects to the server and records the key it shows in the program's
// known-hosts file, but only when that key has `fingerprint` ("SHA256:…"),
// the one the user was shown. Any failure (another key shown now, the server
// unreachable, a key already recorded for it) fails the call with its text.
#include "app/commands.hpp"

namespace app {

void add_ssh_commands(CommandTable& table);

}  // namespace app

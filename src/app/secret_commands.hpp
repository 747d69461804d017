#pragma once
// The commands that keep saved passwords at rest:
//   password_protect {password}       -> the stored form (text)
//   password_unprotect {stored}       -> the clear password (text)
// Both fail with a text that never repeats the arguments.
#include "app/commands.hpp"

namespace app {

void add_secret_commands(CommandTable& table);

}  // namespace app

#pragma once
// The page's two commands for saved passwords:
//   password_protect   {password} -> the stored form (text)
//   password_unprotect {stored}   -> the clear password (text)
// Both fail the call with a text that never repeats the arguments.
#include "app/commands.hpp"

namespace secret {

void add_secret_commands(app::CommandTable& table);

}  // namespace secret

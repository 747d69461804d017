#pragma once
// The request encoding of the Redis protocol: a command is an array of bulk
// strings, the command name first. Arguments are bytes and go out unchanged.
#include <span>
#include <string>
#include <string_view>

namespace resp {

// Appends one command to `out`, so several can go out in one write.
void append_command(std::string& out, std::span<const std::string> args);
void append_command(std::string& out, std::span<const std::string_view> args);

}  // namespace resp

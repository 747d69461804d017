#pragma once
// Installing a release on Linux: the release file is the program itself, and
// it replaces the running program's file in one step. It is written beside
// the file (same folder, so on the same file system), given the same mode,
// flushed, and renamed over it: at every moment the path holds either the
// old program or the whole new one. The running process keeps its old file
// open and is not disturbed.
//
// A program the user can't replace (installed by the system's package
// manager under /usr, say) is left alone: the text says to update it there.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace update {

// The running program's file (/proc/self/exe, resolved).
base::Result<std::filesystem::path> running_program_path();

base::Status replace_program(const std::filesystem::path& target, std::string_view bytes);

}  // namespace update

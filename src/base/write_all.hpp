#pragma once
// Writing a whole buffer to a file descriptor.
#include <string_view>

namespace base {

// Writes every byte of `bytes` to `fd`, going on after short writes and
// interrupted calls. False on the first failed write, with errno as that
// write left it; the bytes before it may have been written.
bool write_all(int fd, std::string_view bytes);

}  // namespace base

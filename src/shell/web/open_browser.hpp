#pragma once
// `keyvale --serve --open`: hands the served address to the desktop's default
// browser. A failure only costs the convenience (the address is printed
// already) and is said on stderr.
#include <string>

namespace shell::web {

void open_in_browser(const std::string& address);

}  // namespace shell::web

/*
 * Checks the bus address variable first, then looks for a socket at the runtime folder's bus path.
 * An empty variable counts as unset.
 */
#include "base/session_bus.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace base {

bool session_bus_present() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0]) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !runtime[0]) return false;
    struct stat st {};
    const std::string bus = std::string(runtime) + "/bus";
    return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace base

// When the program counts a session bus as present: an address, or a socket
// (not any file) at $XDG_RUNTIME_DIR/bus.
#include "base/session_bus.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "secret/secret_env.hpp"

namespace {

using secret_test::ScopedEnv;
using secret_test::TempDir;

void make_socket(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the socket file stays
}

TEST(SessionBus, AddressOrASocketInTheRuntimeFolder) {
    struct Case {
        const char* name;
        const char* address;  // nullptr: unset
        const char* bus;      // what lies at runtime/bus: "socket", "file" or nullptr
        bool runtime_set;
        bool present;
    };
    const Case cases[] = {
        {"address alone", "unix:path=/nowhere", nullptr, true, true},
        {"empty address, nothing else", "", nullptr, true, false},
        {"socket in the runtime folder", nullptr, "socket", true, true},
        {"a plain file is no bus", nullptr, "file", true, false},
        {"nothing at all", nullptr, nullptr, true, false},
        {"no runtime folder", nullptr, nullptr, false, false},
    };
    for (const auto& c : cases) {
        TempDir runtime;
        ScopedEnv env;
        if (c.address) env.set("DBUS_SESSION_BUS_ADDRESS", c.address);
        else env.unset("DBUS_SESSION_BUS_ADDRESS");
        if (c.runtime_set) env.set("XDG_RUNTIME_DIR", runtime.path().string());
        else env.unset("XDG_RUNTIME_DIR");
        const auto bus = runtime.path() / "bus";
        if (c.bus && std::strcmp(c.bus, "socket") == 0) make_socket(bus);
        if (c.bus && std::strcmp(c.bus, "file") == 0) std::ofstream(bus) << "x";
        EXPECT_EQ(base::session_bus_present(), c.present) << c.name;
    }
}

}  // namespace

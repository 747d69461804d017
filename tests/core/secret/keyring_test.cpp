// The key in the keyring, against a private session bus: one with a
// gnome-keyring daemon, and one where nothing answers for the keyring.
#include "secret/keyring.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "secret/password_vault.hpp"
#include "secret_env.hpp"

using namespace std::chrono_literals;
using secret::PasswordVault;
using secret::VaultOptions;
using secret_test::ScopedEnv;
using secret_test::TempDir;

namespace {

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

// A child process, ended with SIGTERM when this goes away.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Runs `argv` with `input` on its standard input and its output discarded.
    bool start(std::vector<std::string> argv, const std::string& input = "") {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[0]);
            ::close(fds[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[0]);
        if (!input.empty()) (void)!::write(fds[1], input.data(), input.size());
        ::close(fds[1]);
        return pid_ > 0;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool wait_for_path(const std::filesystem::path& p, std::chrono::milliseconds limit) {
    return wait_until([&] { return std::filesystem::exists(p); }, limit);
}

// Whether `name` has an owner on the bus at `address`.
bool bus_name_owned(const std::string& address, const char* name) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// A session bus of the test's own that activates no services.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!executable("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
        ::chmod(dir_.path().c_str(), 0700);
        const auto socket = dir_.path() / "bus";
        std::ofstream(dir_.path() / "bus.xml")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket.string()
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        ASSERT_TRUE(bus_.start({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + (dir_.path() / "bus.xml").string()}));
        ASSERT_TRUE(wait_for_path(socket, 5s)) << "the test bus did not start";
        bus_address_ = "unix:path=" + socket.string();
        env_.set("DBUS_SESSION_BUS_ADDRESS", bus_address_);
        env_.set("XDG_RUNTIME_DIR", dir_.path().string());
        env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    }

    // libsecret keeps one connection per process; drop it with this test's bus.
    void TearDown() override { secret_service_disconnect(); }

    TempDir dir_;
    TempDir keys_;
    std::string bus_address_;
    ScopedEnv env_;
    Child bus_;
};

using KeyringTest = PrivateBus;

TEST_F(KeyringTest, KeepsTheKeyInTheKeyringWhenOneAnswers) {
    if (!executable("/usr/bin/gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    Child keyring;
    // --unlock reads the login keyring's password from standard input and creates that keyring.
    ASSERT_TRUE(keyring.start({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                              "test-login"));
    // Its control socket comes before its name on the bus: a vault that asked
    // in between would find no keyring.
    ASSERT_TRUE(wait_until([&] { return bus_name_owned(bus_address_, "org.freedesktop.secrets"); }, 10s))
        << "the keyring daemon did not start";

    std::string stored;
    {
        PasswordVault vault(VaultOptions{.key_dir = keys_.path() / "a", .keyring_timeout = 10s});
        auto s = vault.protect("kept in the keyring");
        ASSERT_TRUE(s) << s.error();
        stored = *s;
    }
    EXPECT_TRUE(stored.starts_with("kv1:k:")) << stored;
    EXPECT_FALSE(std::filesystem::exists(keys_.path() / "a")) << "no key file is made when the keyring answers";

    // Another run, with another key folder, reads the same key from the keyring.
    PasswordVault again(VaultOptions{.key_dir = keys_.path() / "b", .keyring_timeout = 10s});
    auto back = again.unprotect(stored);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, "kept in the keyring");
}

TEST_F(PrivateBus, FallsBackToTheKeyFileWhenNoKeyringAnswers) {
    PasswordVault vault(VaultOptions{.key_dir = keys_.path() / "k", .keyring_timeout = 2s});
    const auto started = std::chrono::steady_clock::now();
    auto first = vault.protect("pw");
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->starts_with("kv1:f:")) << *first;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

    // The keyring is asked once per run: the next call doesn't wait again.
    const auto second_start = std::chrono::steady_clock::now();
    ASSERT_TRUE(vault.protect("pw2"));
    EXPECT_LT(std::chrono::steady_clock::now() - second_start, 500ms);

    // A password sealed with a keyring key can't be read without that keyring,
    // and says so without repeating anything of it.
    auto r = vault.unprotect("kv1:k:" + first->substr(6));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("keyring"), std::string::npos) << r.error();
}

}  // namespace

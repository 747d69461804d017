// `ssh_trust_host` as the page calls it, through the program's command
// table: the user's yes records the key it was shown, and nothing else.
#include "app/ssh_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/app.hpp"
#include "rdb/ssh_tunnel.hpp"
#include "secret/secret_env.hpp"
#include "support/fake_shell.hpp"
#include "support/redis_server.hpp"
#include "support/ssh_server.hpp"

using base::Json;
using testing_support::FakeShell;

namespace {

// Calls ssh_trust_host through the App's command table, as a page would, with a fresh temporary
// config directory for each test.
class SshTrustCommand : public ::testing::Test {
protected:
    // Gives each test its own empty config directory, which the final check that no known-hosts
    // file exists relies on.
    void SetUp() override { env_.set("XDG_CONFIG_HOME", config_.path().string()); }

    // Invokes the command under the page label "main" and blocks until its callback settles the
    // promise; a result not ready within 10 s is recorded as a test failure.
    base::Result<Json> trust(Json args) {
        std::promise<base::Result<Json>> done;
        auto fut = done.get_future();
        core_.commands().invoke(app::CallContext{"main"}, "ssh_trust_host", std::move(args),
                                [&done](base::Result<Json> r) { done.set_value(std::move(r)); });
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return fut.get();
    }

    secret_test::ScopedEnv env_;
    secret_test::TempDir config_;
    FakeShell shell_;
    app::App core_{shell_};
};

TEST_F(SshTrustCommand, RecordsTheKeyTheUserWasShown) {
    test_support::SshServer sshd;
    // The test is skipped, not failed, when no SSH server can be started here.
    if (!sshd.started()) GTEST_SKIP() << sshd.why_not();
    const std::string shown = sshd.host_key_text();
    // Passes as the fingerprint the part of the server's host key text after its first space, so
    // the value trusted is the one the server actually shows.
    auto r = trust({{"host", "127.0.0.1"}, {"port", std::to_string(sshd.port())},
                    {"fingerprint", shown.substr(shown.find(' ') + 1)}});
    ASSERT_TRUE(r) << r.error();
    // Success is the usual envelope: code 0 with null data and null msg.
    EXPECT_EQ(r->dump(), R"({"code":0,"data":null,"msg":null})");
    std::ifstream file(rdb::known_hosts_path());
    std::string line;
    std::getline(file, line);
    // The first line of the known-hosts file names the host in bracket form with its port,
    // followed by the ed25519 key type.
    EXPECT_TRUE(line.starts_with("[127.0.0.1]:" + std::to_string(sshd.port()) + " ssh-ed25519 ")) << line;
}

TEST_F(SshTrustCommand, FailuresFailTheCallWithTheirText) {
    // A free loopback port with nothing listening, so the last case reaches the connect step and
    // is refused.
    const auto nobody = std::to_string(test_support::free_loopback_port());
    struct Case {
        Json args;
        std::string text;
    };
    // Covers, in order: missing host, a port that is not a string, missing fingerprint, an empty
    // host, a non-numeric port, a fingerprint that is not SHA256:, and a refused connection.
    const std::vector<Case> cases = {
        {{{"port", "22"}, {"fingerprint", "SHA256:x"}}, "invalid args `host` for command `ssh_trust_host`"},
        {{{"host", "h"}, {"port", 22}, {"fingerprint", "SHA256:x"}}, "invalid args `port` for command `ssh_trust_host`"},
        {{{"host", "h"}, {"port", "22"}}, "invalid args `fingerprint` for command `ssh_trust_host`"},
        {{{"host", ""}, {"port", "22"}, {"fingerprint", "SHA256:x"}}, "ssh: the SSH host is empty"},
        {{{"host", "h"}, {"port", "http"}, {"fingerprint", "SHA256:x"}}, "ssh: the SSH port is not a port number"},
        {{{"host", "127.0.0.1"}, {"port", "22"}, {"fingerprint", "MD5:aa:bb"}},
         "ssh 127.0.0.1:22: the fingerprint to trust must be a SHA256: fingerprint"},
        {{{"host", "127.0.0.1"}, {"port", nobody}, {"fingerprint", "SHA256:x"}},
         "ssh 127.0.0.1:" + nobody + ": connection refused"},
    };
    for (const auto& c : cases) {
        auto r = trust(c.args);
        ASSERT_FALSE(r) << c.args.dump();
        // Matched as a prefix, so any detail appended after the fixed text does not break the
        // case.
        EXPECT_TRUE(r.error().starts_with(c.text)) << r.error();
    }
    // None of the failing calls may leave a known-hosts file behind.
    EXPECT_FALSE(std::filesystem::exists(rdb::known_hosts_path()));
}

}  // namespace

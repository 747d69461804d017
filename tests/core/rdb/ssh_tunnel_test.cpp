// Through an SSH tunnel to a real redis-server: Debian's sshd with a key
// user, and a small libssh server for a password user. Host keys from the
// first contact to trust and on to a changed key, kept sessions reopened
// when they die, and each failure named with its hop.
#include "rdb/ssh_tunnel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "rdb/commands.hpp"
#include "rdb/connection.hpp"
#include "rdb/render.hpp"
#include "rdb/tls.hpp"
#include "secret/secret_env.hpp"
#include "support/fake_server.hpp"
#include "support/password_ssh_server.hpp"
#include "support/redis_server.hpp"
#include "support/ssh_server.hpp"
#include "support/test_pki.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::RedisServer;
using test_support::SshServer;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class SshTunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        rdb::close_ssh_sessions();
        env_.set("XDG_CONFIG_HOME", config_.path().string());
    }
    void TearDown() override {
        rdb::close_ssh_sessions();
        rdb::set_ssh_idle_limit(std::chrono::minutes(3));
    }

    static rdb::SshTarget target(const SshServer& sshd) {
        rdb::SshTarget t;
        t.host = "127.0.0.1";
        t.port = sshd.port();
        t.username = sshd.user();
        t.key = sshd.user_key();
        return t;
    }
    static rdb::ConnectionParams through(const rdb::SshTarget& ssh, std::uint16_t redis_port) {
        rdb::ConnectionParams p;
        p.host = "127.0.0.1";
        p.port = redis_port;
        p.ssh = ssh;
        return p;
    }
    // The rendered reply, or "error: …".
    static std::string run(const rdb::ConnectionParams& p, std::vector<std::string> args = {"PING"}) {
        auto reply = rdb::run_command(p, args);
        if (!reply) return "error: " + reply.error().description;
        if (auto e = rdb::first_error(*reply)) return "reply error: " + *e;
        return rdb::render_reply(*reply);
    }
    static std::string hop(std::uint16_t port) { return "ssh 127.0.0.1:" + std::to_string(port); }
    static std::string fingerprint(const std::string& key_text) { return key_text.substr(key_text.find(' ') + 1); }

    secret_test::ScopedEnv env_;
    secret_test::TempDir config_;
};

TEST_F(SshTunnelTest, AnUnknownHostIsTrustedOnceThenReachedThroughItsKeptSession) {
    SshServer sshd;
    if (!sshd.started()) GTEST_SKIP() << sshd.why_not();
    RedisServer redis;
    const auto p = through(target(sshd), redis.port());
    const std::string shown = sshd.host_key_text();
    ASSERT_TRUE(shown.starts_with("ssh-ed25519 SHA256:")) << shown;

    EXPECT_EQ(run(p), "error: " + hop(sshd.port()) + ": the host key is not known yet (" + shown +
                          "); trust it to connect");

    // Only the key the user was shown is trusted.
    auto wrong = rdb::trust_ssh_host("127.0.0.1", std::to_string(sshd.port()), "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().description, hop(sshd.port()) + ": the server now shows " + shown +
                                             ", not SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA; nothing was trusted");
    EXPECT_FALSE(std::filesystem::exists(rdb::known_hosts_path()));
    auto trusted = rdb::trust_ssh_host("127.0.0.1", std::to_string(sshd.port()), fingerprint(shown));
    ASSERT_TRUE(trusted) << trusted.error().description;
    EXPECT_TRUE(file_text(rdb::known_hosts_path()).starts_with("[127.0.0.1]:" + std::to_string(sshd.port()) +
                                                                " ssh-ed25519 AAAA"));
    EXPECT_TRUE(rdb::trust_ssh_host("127.0.0.1", std::to_string(sshd.port()), fingerprint(shown)));  // again: no change

    EXPECT_EQ(run(p), "PONG");
    EXPECT_EQ(run(p, {"SET", "through", "the tunnel"}), "OK");
    EXPECT_EQ(run(p, {"GET", "through"}), "the tunnel");
    // A large value crosses the channel whole, both ways.
    const std::string big(3 * 1024 * 1024 + 7, 'v');
    EXPECT_EQ(run(p, {"SET", "big", big}), "OK");
    EXPECT_EQ(run(p, {"GET", "big"}), big);
    // Every request had a channel of its own on one session.
    EXPECT_EQ(rdb::ssh_session_count(), 1u);
    EXPECT_EQ(sshd.accepted_logins(), 1);

    // Requests at once share the session too, their packets interleaved on
    // it: small replies and large ones, several rounds.
    auto text = [](int i) { return i % 2 ? std::string(150 * 1024 + i, static_cast<char>('a' + i)) : "n" + std::to_string(i); };
    for (int round = 0; round < 3; ++round) {
        std::vector<std::future<std::string>> many;
        for (int i = 0; i < 12; ++i)
            many.push_back(std::async(std::launch::async, [&, i] { return run(p, {"ECHO", text(i)}); }));
        for (int i = 0; i < 12; ++i) EXPECT_EQ(many[i].get(), text(i)) << "request " << i;
    }
    EXPECT_EQ(sshd.accepted_logins(), 1);
}

TEST_F(SshTunnelTest, TlsRunsInsideTheTunnelAndResumes) {
    SshServer sshd;
    if (!sshd.started()) GTEST_SKIP() << sshd.why_not();
    test_support::TestPki pki;
    auto ca = pki.authority("Tunnel CA");
    auto cert = pki.issue(ca, "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    const std::uint16_t tls_port = test_support::free_loopback_port();
    RedisServer redis({"tls-port " + std::to_string(tls_port), "tls-cert-file " + cert.cert_file,
                       "tls-key-file " + cert.key_file, "tls-ca-cert-file " + ca.cert_file, "tls-auth-clients no"});
    ASSERT_TRUE(rdb::trust_ssh_host("127.0.0.1", std::to_string(sshd.port()), fingerprint(sshd.host_key_text())));

    auto p = through(target(sshd), tls_port);
    p.tls = rdb::TlsOptions{};
    p.tls->ca = ca.cert_pem;
    rdb::forget_tls_sessions();
    auto first = rdb::Connection::open(p);
    ASSERT_TRUE(first) << first.error().description;
    EXPECT_EQ(first->peer(), "127.0.0.1:" + std::to_string(tls_port) + " via " + hop(sshd.port()));
    EXPECT_EQ(rdb::render_reply(*first->run(std::vector<std::string>{"PING"})), "PONG");
    first->close();
    auto second = rdb::Connection::open(p);
    ASSERT_TRUE(second) << second.error().description;
    EXPECT_TRUE(second->resumed_tls_session());

    // The name checked is the Redis host as the SSH server sees it.
    p.host = "localhost";
    EXPECT_EQ(run(p), "PONG");
    p.tls->servername = "elsewhere.example";
    EXPECT_EQ(run(p), "error: tls localhost:" + std::to_string(tls_port) + " via " + hop(sshd.port()) +
                          ": the certificate does not name elsewhere.example (it names DNS:localhost, IP:127.0.0.1)");
}

TEST_F(SshTunnelTest, AChangedHostKeyIsRefusedWithBothFingerprints) {
    SshServer sshd;
    if (!sshd.started()) GTEST_SKIP() << sshd.why_not();
    RedisServer redis;
    const std::string old_key = sshd.host_key_text();
    ASSERT_TRUE(rdb::trust_ssh_host("127.0.0.1", std::to_string(sshd.port()), fingerprint(old_key)));
    EXPECT_EQ(run(through(target(sshd), redis.port())), "PONG");

    ASSERT_TRUE(sshd.restart(/*new_host_key=*/true));
    const std::string new_key = sshd.host_key_text();
    ASSERT_NE(new_key, old_key);
    EXPECT_EQ(run(through(target(sshd), redis.port())),
              "error: " + hop(sshd.port()) + ": the host key has changed: known " + old_key +
                  ", the server now shows " + new_key + "; not connecting");
    // Not even on the user's word: the recorded key must be removed first.
    auto replace = rdb::trust_ssh_host("127.0.0.1", std::to_string(sshd.port()), fingerprint(new_key));
    ASSERT_FALSE(replace);
    EXPECT_EQ(replace.error().description, hop(sshd.port()) + ": another host key is recorded for this server (" +
                                               old_key + "); remove its line from " +
                                               rdb::known_hosts_path().string() + " to trust a new one");
    EXPECT_NE(run(through(target(sshd), redis.port())).find("the host key has changed"), std::string::npos);
}

TEST_F(SshTunnelTest, ADeadSessionIsReopened) {
    SshServer sshd;
    if (!sshd.started()) GTEST_SKIP() << sshd.why_not();
    RedisServer redis;
    ASSERT_TRUE(rdb::trust_ssh_host("127.0.0.1", std::to_string(sshd.port()), fingerprint(sshd.host_key_text())));
    const auto p = through(target(sshd), redis.port());
    EXPECT_EQ(run(p), "PONG");
    EXPECT_EQ(rdb::ssh_session_count(), 1u);

    // The server and its connections die, and come back.
    sshd.kill_all();
    EXPECT_TRUE(run(p).starts_with("error: " + hop(sshd.port()) + ": connection refused")) << run(p);
    ASSERT_TRUE(sshd.restart());
    EXPECT_EQ(run(p), "PONG");
    EXPECT_EQ(rdb::ssh_session_count(), 1u);

    // Killed again while the session is kept and idle: the next request
    // finds out and opens a new one, without an error.
    sshd.kill_all();
    ASSERT_TRUE(sshd.restart());
    EXPECT_EQ(run(p), "PONG");
}

TEST_F(SshTunnelTest, AnIdleSessionIsClosed) {
    SshServer sshd;
    if (!sshd.started()) GTEST_SKIP() << sshd.why_not();
    RedisServer redis;
    ASSERT_TRUE(rdb::trust_ssh_host("127.0.0.1", std::to_string(sshd.port()), fingerprint(sshd.host_key_text())));
    rdb::set_ssh_idle_limit(300ms);
    EXPECT_EQ(run(through(target(sshd), redis.port())), "PONG");
    EXPECT_EQ(rdb::ssh_session_count(), 1u);
    for (int i = 0; i < 100 && rdb::ssh_session_count() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rdb::ssh_session_count(), 0u);
    EXPECT_EQ(run(through(target(sshd), redis.port())), "PONG");
    EXPECT_EQ(sshd.accepted_logins(), 2);
}

TEST_F(SshTunnelTest, EachFailureNamesItsHop) {
    SshServer sshd;
    if (!sshd.started()) GTEST_SKIP() << sshd.why_not();
    SshServer closed({.forwarding = false, .extra = {}});
    ASSERT_TRUE(closed.started());
    RedisServer redis;
    for (auto* s : {&sshd, &closed})
        ASSERT_TRUE(rdb::trust_ssh_host("127.0.0.1", std::to_string(s->port()), fingerprint(s->host_key_text())));
    const std::uint16_t nobody = test_support::free_loopback_port();

    rdb::SshTarget stranger = target(sshd);
    stranger.key = closed.user_key();  // a key the first server does not know
    rdb::SshTarget locked = target(sshd);
    locked.key = sshd.encrypted_user_key();
    rdb::SshTarget unlocked = locked;
    unlocked.passphrase = SshServer::kKeyPassphrase;
    rdb::SshTarget wrong_phrase = locked;
    wrong_phrase.passphrase = "wrong horse";
    rdb::SshTarget garbage = target(sshd);
    garbage.key = "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n-----END OPENSSH PRIVATE KEY-----\n";
    rdb::SshTarget absent = target(sshd);
    absent.port = nobody;

    struct Case {
        const char* what;
        rdb::ConnectionParams params;
        std::string expected;
    };
    const std::string h = hop(sshd.port());
    const std::vector<Case> cases = {
        {"nobody listens", through(absent, redis.port()), "error: " + hop(nobody) + ": connection refused"},
        {"a key it does not know", through(stranger, redis.port()),
         "error: " + h + ": authentication failed (the server accepts: publickey)"},
        {"an encrypted key", through(locked, redis.port()),
         "error: " + h + ": the private key is encrypted: give its passphrase"},
        {"its passphrase", through(unlocked, redis.port()), "PONG"},
        {"a wrong passphrase", through(wrong_phrase, redis.port()),
         "error: " + h + ": the private key could not be read: a wrong passphrase, or not an OpenSSH or PEM key"},
        {"no key at all", through(garbage, redis.port()),
         "error: " + h + ": the private key is not an OpenSSH or PEM private key"},
        {"Redis is not there", through(target(sshd), nobody),
         "error: " + h + ": the SSH server refused a channel to 127.0.0.1:" + std::to_string(nobody) +
             " (Connection refused)"},
        {"forwarding is off", through(target(closed), redis.port()),
         "error: " + hop(closed.port()) + ": the SSH server refused a channel to 127.0.0.1:" +
             std::to_string(redis.port()) + " (open failed)"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.params), c.expected) << c.what;

    // A server that accepts the connection and says nothing: the whole path
    // has the opening's limit.
    test_support::FakeServer silent([](test_support::FakeServer::Peer& peer) { peer.hold(); });
    rdb::SshTarget mute = target(sshd);
    mute.port = silent.port();
    const auto start = std::chrono::steady_clock::now();
    auto r = rdb::run_command(through(mute, redis.port()), std::vector<std::string>{"PING"}, {400ms, 400ms});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description.rfind(hop(silent.port()) + ": ", 0), 0u) << r.error().description;
}

TEST_F(SshTunnelTest, APasswordUserThroughALibsshServer) {
    test_support::PasswordSshServer server("tester", "s3cr3t pass");
    RedisServer redis;
    ASSERT_TRUE(rdb::trust_ssh_host("127.0.0.1", std::to_string(server.port()), fingerprint(server.host_key_text())));
    rdb::SshTarget t;
    t.host = "127.0.0.1";
    t.port = server.port();
    t.username = "tester";
    t.password = "s3cr3t pass";
    EXPECT_EQ(run(through(t, redis.port())), "PONG");
    EXPECT_EQ(run(through(t, redis.port()), {"ECHO", "again"}), "again");
    EXPECT_EQ(server.sessions(), 2);  // the contact to trust it, and the kept session

    // Another password is not let through on the session the right one
    // opened. (This server serves one session at a time: the kept one ends first.)
    rdb::close_ssh_sessions();
    t.password = "not it";
    const std::string failed = run(through(t, redis.port()));
    EXPECT_EQ(failed, "error: " + hop(server.port()) + ": authentication failed (the server accepts: password)");
    EXPECT_EQ(failed.find("not it"), std::string::npos);
    rdb::close_ssh_sessions();
}

TEST_F(SshTunnelTest, CancelEndsARequestBlockedInTheTunnelAtOnce) {
    SshServer sshd;
    if (!sshd.started()) GTEST_SKIP() << sshd.why_not();
    RedisServer redis;
    ASSERT_TRUE(rdb::trust_ssh_host("127.0.0.1", std::to_string(sshd.port()), fingerprint(sshd.host_key_text())));
    const auto p = through(target(sshd), redis.port());
    rdb::CancelSignal cancel;
    auto blocked = std::async(std::launch::async, [&] {
        return rdb::run_command(p, std::vector<std::string>{"BLPOP", "ssh:never", "0"}, {}, &cancel);
    });
    EXPECT_EQ(blocked.wait_for(500ms), std::future_status::timeout);
    const auto start = std::chrono::steady_clock::now();
    cancel.cancel(rdb::kStoppedText);
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    auto r = blocked.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description, rdb::kStoppedText);
    // The session goes on serving.
    EXPECT_EQ(run(p), "PONG");
    // Redis saw the blocked client go: its channel was closed.
    for (int i = 0; i < 50 && run(p, {"INFO", "clients"}).find("blocked_clients:0") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(run(p, {"INFO", "clients"}).find("blocked_clients:0"), std::string::npos);
}

}  // namespace

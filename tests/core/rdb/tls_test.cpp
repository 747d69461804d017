// TLS to a real redis-server with --tls-port and certificates made here: the
// chain and the name checked, kept sessions resumed, and each way it can go
// wrong named with its hop.
#include "rdb/tls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "rdb/commands.hpp"
#include "rdb/connection.hpp"
#include "rdb/render.hpp"
#include "support/redis_server.hpp"
#include "support/test_pki.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::Issued;
using test_support::RedisServer;
using test_support::TestPki;

// A redis-server with a plain port and a TLS port.
struct TlsRedis {
    TlsRedis(const Issued& ca, const Issued& cert, bool client_certs, std::vector<std::string> more = {})
        : tls_port(test_support::free_loopback_port()), server(lines(ca, cert, client_certs, std::move(more))) {}

    std::vector<std::string> lines(const Issued& ca, const Issued& cert, bool client_certs,
                                   std::vector<std::string> more) const {
        more.push_back("tls-port " + std::to_string(tls_port));
        more.push_back("tls-cert-file " + cert.cert_file);
        more.push_back("tls-key-file " + cert.key_file);
        more.push_back("tls-ca-cert-file " + ca.cert_file);
        more.push_back(std::string("tls-auth-clients ") + (client_certs ? "yes" : "no"));
        return more;
    }

    std::uint16_t tls_port;
    RedisServer server;
};

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new TestPki;
        ca = new Issued(pki->authority("Keyvale Test CA"));
        server_cert = new Issued(pki->issue(*ca, "localhost", {"DNS:localhost", "IP:127.0.0.1"}));
        client_cert = new Issued(pki->issue(*ca, "keyvale client", {}, -1, 30, true));
        redis = new TlsRedis(*ca, *server_cert, false);
    }
    static void TearDownTestSuite() {
        delete redis;
        delete client_cert;
        delete server_cert;
        delete ca;
        delete pki;
    }

    static rdb::ConnectionParams params(std::uint16_t port, rdb::TlsOptions tls, const std::string& host = "127.0.0.1") {
        rdb::ConnectionParams p;
        p.host = host;
        p.port = port;
        p.tls = std::move(tls);
        return p;
    }
    static rdb::TlsOptions trusting(const Issued& authority) {
        rdb::TlsOptions o;
        o.ca = authority.cert_pem;
        return o;
    }

    // The rendered reply, or "error: …".
    static std::string run(const rdb::ConnectionParams& p, std::vector<std::string> args = {"PING"}) {
        auto reply = rdb::run_command(p, args);
        if (!reply) return "error: " + reply.error().description;
        if (auto e = rdb::first_error(*reply)) return "reply error: " + *e;
        return rdb::render_reply(*reply);
    }

    static inline TestPki* pki;
    static inline Issued* ca;
    static inline Issued* server_cert;
    static inline Issued* client_cert;
    static inline TlsRedis* redis;
};

TEST_F(TlsTest, ConnectsVerifiedAndResumesTheKeptSession) {
    rdb::forget_tls_sessions();
    auto p = params(redis->tls_port, trusting(*ca));
    auto first = rdb::Connection::open(p);
    ASSERT_TRUE(first) << first.error().description;
    auto pong = first->run(std::vector<std::string>{"PING"});
    ASSERT_TRUE(pong);
    EXPECT_EQ(rdb::render_reply(*pong), "PONG");
    EXPECT_FALSE(first->resumed_tls_session());
    first->close();

    // The server's ticket came with the reply: the next connection resumes.
    for (int i = 0; i < 3; ++i) {
        auto again = rdb::Connection::open(p);
        ASSERT_TRUE(again) << again.error().description;
        EXPECT_TRUE(again->resumed_tls_session()) << "connection " << i;
        auto reply = again->run(std::vector<std::string>{"ECHO", "over tls"});
        ASSERT_TRUE(reply);
        EXPECT_EQ(rdb::render_reply(*reply), "over tls");
    }

    // A kept session is not offered where it was not made: another name, or
    // no verification, starts afresh.
    auto by_name = params(redis->tls_port, trusting(*ca), "localhost");
    auto named = rdb::Connection::open(by_name);
    ASSERT_TRUE(named) << named.error().description;
    EXPECT_FALSE(named->resumed_tls_session());
    rdb::TlsOptions unverified;
    unverified.verify = false;
    auto loose = rdb::Connection::open(params(redis->tls_port, unverified));
    ASSERT_TRUE(loose) << loose.error().description;
    EXPECT_FALSE(loose->resumed_tls_session());
}

TEST_F(TlsTest, AuthenticatesAndSelectsOverTls) {
    TlsRedis locked(*ca, *server_cert, false, {"requirepass s3cret", "databases 4"});
    auto p = params(locked.tls_port, trusting(*ca));
    p.password = "s3cret";
    p.db = 2;
    EXPECT_NE(run(p, {"CLIENT", "INFO"}).find(" db=2 "), std::string::npos);
    p.password = "wrong";
    EXPECT_EQ(run(p).rfind("error: Password authentication failed", 0), 0u);
}

TEST_F(TlsTest, ClientCertificateWhenTheServerAsksForOne) {
    TlsRedis strict(*ca, *server_cert, true);
    auto p = params(strict.tls_port, trusting(*ca));
    const std::string hop = "tls 127.0.0.1:" + std::to_string(strict.tls_port);
    EXPECT_EQ(run(p), "error: " + hop + ": the server asks for a client certificate");

    p.tls->cert = client_cert->cert_pem;
    p.tls->key = client_cert->key_pem;
    EXPECT_EQ(run(p), "PONG");
    // An encrypted key with its passphrase.
    p.tls->key = TestPki::encrypt_key(client_cert->key_pem, "pass phrase");
    p.tls->passphrase = "pass phrase";
    EXPECT_EQ(run(p), "PONG");
}

TEST_F(TlsTest, EachFailureNamesItsHopAndReason) {
    TestPki other_pki;
    Issued other_ca = other_pki.authority("Other CA");
    Issued expired = pki->issue(*ca, "localhost", {"DNS:localhost", "IP:127.0.0.1"}, -30, -1);
    TlsRedis outdated(*ca, expired, false);
    const std::string tls_hop = "tls 127.0.0.1:" + std::to_string(redis->tls_port);
    const std::string plain_port = std::to_string(redis->server.port());

    rdb::TlsOptions renamed = trusting(*ca);
    renamed.servername = "redis.example";
    rdb::TlsOptions loose = trusting(other_ca);
    loose.verify = false;

    struct Case {
        const char* what;
        rdb::ConnectionParams params;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"another authority", params(redis->tls_port, trusting(other_ca)),
         "error: " + tls_hop + ": certificate not trusted (subject CN=localhost, issuer CN=Keyvale Test CA)"},
        {"the system's authorities", params(redis->tls_port, {}),
         "error: " + tls_hop + ": certificate not trusted (subject CN=localhost, issuer CN=Keyvale Test CA)"},
        {"another name", params(redis->tls_port, renamed),
         "error: " + tls_hop + ": the certificate does not name redis.example (it names DNS:localhost, IP:127.0.0.1)"},
        {"expired", params(outdated.tls_port, trusting(*ca)),
         "error: tls 127.0.0.1:" + std::to_string(outdated.tls_port) +
             ": the certificate has expired (subject CN=localhost, not valid after "},
        {"no verification", params(redis->tls_port, loose), "PONG"},
    };
    for (const auto& c : cases) {
        std::string got = run(c.params);
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.what << ": " << got;
    }

    // A plain port given TLS: the hello holds a line feed or not (it is
    // mostly random bytes), so the server answers with an error line, which
    // is no TLS, or waits for the rest of the line, which never comes.
    for (int i = 0; i < 2; ++i) {
        auto r = rdb::run_command(params(redis->server.port(), trusting(*ca)), std::vector<std::string>{"PING"},
                                  {1s, 1s});
        ASSERT_FALSE(r);
        const std::string& text = r.error().description;
        EXPECT_TRUE(text.starts_with("tls 127.0.0.1:" + plain_port + ": ")) << text;
        EXPECT_TRUE(text.ends_with("(is it a plain TCP port?)")) << text;
    }

    // The reverse: plain TCP to the TLS port, which drops the connection
    // (or answers with a TLS alert first).
    rdb::ConnectionParams plain;
    plain.host = "127.0.0.1";
    plain.port = redis->tls_port;
    const std::string text = run(plain);
    EXPECT_TRUE(text.starts_with("error: read 127.0.0.1:" + std::to_string(redis->tls_port) + ": ")) << text;
    EXPECT_TRUE(text.ends_with("turn TLS on for this connection") || text.ends_with("turn TLS on for this connection)"))
        << text;
}

TEST_F(TlsTest, BadCertificateTextFailsBeforeAnythingIsSent) {
    const std::string encrypted = TestPki::encrypt_key(client_cert->key_pem, "right");
    Issued stranger = pki->issue(*ca, "someone else", {}, -1, 30, true);
    struct Case {
        std::string ca, cert, key, passphrase, expected;
    };
    const std::vector<Case> cases = {
        {"not a certificate", "", "", "", "tls: the certificate authorities are not PEM certificates"},
        {"", client_cert->cert_pem, "", "", "tls: a client certificate needs its key"},
        {"", "", client_cert->key_pem, "", "tls: a client key needs its client certificate"},
        {"", "garbage", client_cert->key_pem, "", "tls: the client certificate is not a PEM certificate"},
        {"", client_cert->cert_pem, "garbage", "", "tls: the client key is not a PEM private key"},
        {"", client_cert->cert_pem, encrypted, "", "tls: the client key is encrypted: give its passphrase"},
        {"", client_cert->cert_pem, encrypted, "wrong", "tls: the client key could not be read: the passphrase is wrong"},
        {"", client_cert->cert_pem, stranger.key_pem, "", "tls: the client key does not belong to the client certificate"},
    };
    for (const auto& c : cases) {
        rdb::TlsOptions o;
        o.ca = c.ca;
        o.cert = c.cert;
        o.key = c.key;
        o.passphrase = c.passphrase;
        // Port 9 on loopback: nothing listens, and nothing is tried.
        EXPECT_EQ(run(params(9, o)), "error: " + c.expected);
    }
}

TEST_F(TlsTest, CancelEndsABlockedReadAtOnce) {
    auto p = params(redis->tls_port, trusting(*ca));
    rdb::CancelSignal cancel;
    auto blocked = std::async(std::launch::async, [&] {
        return rdb::run_command(p, std::vector<std::string>{"BLPOP", "tls:never", "0"}, {}, &cancel);
    });
    EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
    const auto start = std::chrono::steady_clock::now();
    cancel.cancel(rdb::kStoppedText);
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    auto r = blocked.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description, rdb::kStoppedText);
}

}  // namespace

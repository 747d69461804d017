// The four routes over TLS, through an SSH tunnel, and TLS through the
// tunnel, as the page sends them: the node's `tls` and `ssh` members in the
// connection description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/request.hpp"
#include "rdb/ssh_tunnel.hpp"
#include "secret/secret_env.hpp"
#include "support/redis_server.hpp"
#include "support/ssh_server.hpp"
#include "support/test_pki.hpp"

namespace {

using base::Json;
using test_support::RedisServer;
using test_support::SshServer;

// Wraps the node in a one-node, non-cluster connection description under id 1 and returns the
// envelope text; a call that fails outright becomes "call failed: " plus its error, so a
// comparison shows the reason instead of a bare mismatch.
std::string request(const std::string& path, const Json& node, const std::string& data) {
    Json conn{{"id", 1}, {"name", "far"}, {"node", Json::array({node})}, {"cluster", false}};
    auto r = api::request_command(Json{{"path", path}, {"connectionInfo", conn}, {"data", data}});
    if (!r) return "call failed: " + r.error();
    return r->get<std::string>();
}

// One TLS-enabled server serves every test in the suite and is built once; each test gets its own
// XDG_CONFIG_HOME directory, and SSH sessions are closed after each test.
class RequestTransports : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new test_support::TestPki;
        ca = new test_support::Issued(pki->authority("Routes CA"));
        auto cert = pki->issue(*ca, "localhost", {"DNS:localhost", "IP:127.0.0.1"});
        tls_port = test_support::free_loopback_port();
        // The TLS listener gets its own free port, apart from the server's plain port that the SSH
        // test tunnels to. tls-auth-clients no lets clients connect without a certificate, which
        // is why tls_node leaves cert and key empty; requirepass pw matches the password in
        // plain_node.
        redis = new RedisServer({"tls-port " + std::to_string(tls_port), "tls-cert-file " + cert.cert_file,
                                 "tls-key-file " + cert.key_file, "tls-ca-cert-file " + ca->cert_file,
                                 "tls-auth-clients no", "requirepass pw"});
    }
    // Deleted in reverse order of creation: the server first, then the CA and the PKI it was
    // configured from.
    static void TearDownTestSuite() {
        delete redis;
        delete ca;
        delete pki;
    }
    void SetUp() override { env_.set("XDG_CONFIG_HOME", config_.path().string()); }
    void TearDown() override { rdb::close_ssh_sessions(); }

    // Database 2 is what the keyspace check in expect_routes_work looks for as db2.
    static Json plain_node(std::uint16_t port) {
        return Json{{"host", "127.0.0.1"}, {"port", std::to_string(port)}, {"db", "2"}, {"password", "pw"}};
    }
    static Json tls_node() {
        Json n = plain_node(tls_port);
        // Only the CA is given, with verify on, so the server's certificate is checked against the
        // test CA.
        n["tls"] = Json{{"ca", ca->cert_pem}, {"cert", ""}, {"key", ""}, {"servername", ""}, {"verify", true}};
        return n;
    }
    // Logs in with the server's user key and an empty password.
    static Json ssh_member(const SshServer& sshd) {
        return Json{{"host", "127.0.0.1"}, {"port", std::to_string(sshd.port())}, {"username", sshd.user()},
                    {"password", ""}, {"key", sshd.user_key()}, {"passphrase", ""}};
    }

    // Every route answers as it does for a plain host.
    static void expect_routes_work(const Json& node) {
        // ASSERT here stops the remaining checks when the route cannot even connect. In the next
        // lines the JSON escape \n decodes to a real newline, and the reply shows it escaped
        // again, so the value round-trips intact.
        ASSERT_EQ(request("/status", node, ""), R"({"code":0,"data":"PONG","msg":null})");
        EXPECT_EQ(request("/cmd", node, R"(["SET","far:key","a\nb"])"), R"({"code":0,"data":"OK","msg":null})");
        EXPECT_EQ(request("/cmd", node, R"(["GET","far:key"])"), R"({"code":0,"data":"a\nb","msg":null})");
        EXPECT_EQ(request("/exact", node, R"(["GET","far:key"])"), R"({"code":0,"data":"a\nb","msg":null})");
        // keys=1 holds across both tests because each one sets the same single key.
        auto info = Json::parse(request("/info", node, "keyspace"));
        EXPECT_EQ(info["code"], 0);
        EXPECT_NE(info["data"].get<std::string>().find("db2:keys=1"), std::string::npos) << info.dump();
    }

    secret_test::ScopedEnv env_;
    secret_test::TempDir config_;
    static inline test_support::TestPki* pki;
    static inline test_support::Issued* ca;
    static inline std::uint16_t tls_port;
    static inline RedisServer* redis;
};

TEST_F(RequestTransports, OverTls) {
    expect_routes_work(tls_node());
    // The cluster refusal still comes first, without traffic.
    Json conn{{"name", "c"}, {"node", Json::array({tls_node()})}, {"cluster", true}};
    auto r = api::request_command(Json{{"path", "/status"}, {"connectionInfo", conn}, {"data", ""}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get<std::string>(), R"x({"code":5,"data":null,"msg":"Error(cluster mode not support yet)"})x");
}

TEST_F(RequestTransports, ThroughSshAndTlsThroughSsh) {
    SshServer sshd;
    // Skips with the server's reason when no SSH server could be started.
    if (!sshd.started()) GTEST_SKIP() << sshd.why_not();
    // The plain port: the tunnel carries unencrypted traffic to the server.
    Json node = plain_node(redis->port());
    node["ssh"] = ssh_member(sshd);

    // The first contact names the key the user is asked to trust.
    const std::string hop = "ssh 127.0.0.1:" + std::to_string(sshd.port());
    const std::string shown = sshd.host_key_text();
    // Until the host is trusted, the request fails with code 5, naming the hop and the key text
    // the user would be shown.
    EXPECT_EQ(request("/status", node, ""), R"x({"code":5,"data":null,"msg":"Error()x" + hop +
                                                 ": the host key is not known yet (" + shown +
                                                 R"x(); trust it to connect)"})x");
    // Trusts everything after the first space of the shown key text for this host and port.
    ASSERT_TRUE(rdb::trust_ssh_host("127.0.0.1", std::to_string(sshd.port()), shown.substr(shown.find(' ') + 1)));

    expect_routes_work(node);
    // TLS through the tunnel: the node targets the TLS port and also carries the ssh member.
    Json secured = tls_node();
    secured["ssh"] = ssh_member(sshd);
    expect_routes_work(secured);
}

}  // namespace

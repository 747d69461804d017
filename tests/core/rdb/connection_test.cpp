// Opening connections and running one command: against a real redis-server,
// and against a tiny fake server for faults a real one does not produce.
#include "rdb/connection.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "rdb/cancel.hpp"
#include "rdb/commands.hpp"
#include "rdb/render.hpp"
#include "support/fake_server.hpp"
#include "support/redis_server.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeServer;
using test_support::RedisServer;

rdb::ConnectionParams params_for(std::uint16_t port, std::optional<std::string> user = {},
                                 std::optional<std::string> password = {}, std::int64_t db = 0) {
    rdb::ConnectionParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.username = std::move(user);
    p.password = std::move(password);
    p.db = db;
    return p;
}

// The rendered reply, "error: …" for a failed run, "reply error: …" for an error reply.
std::string run(const rdb::ConnectionParams& p, std::vector<std::string> args, rdb::OpenLimits limits = {}) {
    auto reply = rdb::run_command(p, args, limits);
    if (!reply) return "error: " + reply.error().description;
    if (auto e = rdb::first_error(*reply)) return "reply error: " + *e;
    return rdb::render_reply(*reply);
}

const std::string kPassword = "p@ss:w/rd%#x y\"'\\";

TEST(ConnectionWithRedis, AuthenticatesWithPasswordAndAclUser) {
    RedisServer server({"requirepass " + test_support::quote_config_arg(kPassword),
                        "user alice on " + test_support::quote_config_arg(">al:ce@/%#") + " ~* &* +@all"});
    EXPECT_EQ(run(params_for(server.port(), {}, kPassword), {"ACL", "WHOAMI"}), "default");
    EXPECT_EQ(run(params_for(server.port(), "alice", "al:ce@/%#"), {"ACL", "WHOAMI"}), "alice");

    // A wrong password is a refusal of the handshake; the text never holds it.
    auto wrong = rdb::run_command(params_for(server.port(), {}, "not-it"), std::vector<std::string>{"PING"});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().description.rfind("Password authentication failed", 0), 0u)
        << wrong.error().description;
    EXPECT_FALSE(wrong.error().has_cause());
    EXPECT_EQ(wrong.error().description.find("not-it"), std::string::npos);
    auto unknown_user = rdb::run_command(params_for(server.port(), "mallory", kPassword),
                                         std::vector<std::string>{"PING"});
    ASSERT_FALSE(unknown_user);
    EXPECT_EQ(unknown_user.error().description.rfind("Password authentication failed", 0), 0u);

    // A user name alone sends no AUTH: the command meets the server unauthenticated.
    EXPECT_EQ(run(params_for(server.port(), "alice"), {"PING"}), "reply error: NOAUTH: Authentication required.");
}

TEST(ConnectionWithRedis, SelectsTheDatabaseAndReportsARefusal) {
    RedisServer server({"requirepass secret", "databases 16"});
    EXPECT_EQ(run(params_for(server.port(), {}, "secret", 3), {"SET", "k", "in three"}), "OK");
    EXPECT_EQ(run(params_for(server.port(), {}, "secret", 0), {"EXISTS", "k"}), "0");
    EXPECT_EQ(run(params_for(server.port(), {}, "secret", 3), {"GET", "k"}), "in three");

    auto refused = rdb::run_command(params_for(server.port(), {}, "secret", 16), std::vector<std::string>{"PING"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description,
              "Redis server refused to switch database: ERR: DB index is out of range");
    EXPECT_FALSE(refused.error().has_cause());
}

TEST(ConnectionWithFakeServer, SendsAuthAndSelectAsOneBatchAndNothingWhenUnset) {
    struct Case {
        rdb::ConnectionParams params;
        std::string handshake;  // bytes before the command
        std::string answer;     // the fake server's reply to the handshake
    };
    std::string seen;
    FakeServer server([&](FakeServer::Peer& peer) {
        // Answers nothing until the whole handshake has arrived: a client
        // that waited for the AUTH reply before sending SELECT would stall.
        peer.read_until("PING\r\n");
        seen = peer.bytes_read;
        peer.send("+PONG\r\n");
    });
    FakeServer handshaking([&](FakeServer::Peer& peer) {
        peer.read_until("SELECT\r\n$1\r\n3\r\n");
        seen = peer.bytes_read;
        peer.send("+OK\r\n+OK\r\n");
        peer.read_until("PING\r\n");
        seen = peer.bytes_read;
        peer.send("+PONG\r\n");
    });
    EXPECT_EQ(run(params_for(server.port()), {"PING"}), "PONG");
    EXPECT_EQ(seen, "*1\r\n$4\r\nPING\r\n");
    EXPECT_EQ(run(params_for(server.port(), "bob"), {"PING"}), "PONG");
    EXPECT_EQ(seen, "*1\r\n$4\r\nPING\r\n");

    EXPECT_EQ(run(params_for(handshaking.port(), "u", "p w", 3), {"PING"}, {2s, 2s}), "PONG");
    EXPECT_EQ(seen, "*3\r\n$4\r\nAUTH\r\n$1\r\nu\r\n$3\r\np w\r\n*2\r\n$6\r\nSELECT\r\n$1\r\n3\r\n"
                    "*1\r\n$4\r\nPING\r\n");
}

TEST(ConnectionWithFakeServer, ARefusalThatEchoesThePasswordDoesNotRepeatIt) {
    FakeServer echoing([](FakeServer::Peer& peer) {
        peer.read_until("hunter2\r\n");
        peer.send("-ERR password hunter2 is wrong (hunter2)\r\n");
    });
    auto r = rdb::run_command(params_for(echoing.port(), {}, "hunter2"), std::vector<std::string>{"PING"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description, "Password authentication failed: ERR: password *** is wrong (***)");
}

TEST(ConnectionWithFakeServer, HandshakeHasATimeLimitTheCommandHasNone) {
    FakeServer silent([](FakeServer::Peer& peer) { peer.hold(); });
    const auto start = std::chrono::steady_clock::now();
    auto r = rdb::run_command(params_for(silent.port(), {}, {}, 1), std::vector<std::string>{"PING"},
                              {300ms, 300ms});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description, "read 127.0.0.1:" + std::to_string(silent.port()) + ": Connection timed out");
    EXPECT_TRUE(r.error().has_cause());
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);

    // Once open, a slow command is waited for well past the opening limit.
    FakeServer slow([](FakeServer::Peer& peer) {
        peer.read_until("pw\r\n");
        peer.send("+OK\r\n");
        peer.read_until("BLPOP");
        std::this_thread::sleep_for(800ms);
        peer.send("*2\r\n$1\r\nq\r\n$4\r\nitem\r\n");
    });
    EXPECT_EQ(run(params_for(slow.port(), {}, "pw"), {"BLPOP", "q", "0"}, {200ms, 200ms}), "q\nitem");
}

// A server that accepts and then never answers the handshake (AUTH,
// SELECT) must not hold a stopped request for the opening's whole limit.
TEST(ConnectionWithFakeServer, StopEndsAnOpeningThatNeverGetsAnswered) {
    FakeServer silent([](FakeServer::Peer& peer) { peer.hold(); });
    rdb::CancelSignal cancel;
    auto opening = std::async(std::launch::async, [&] {
        return rdb::run_command(params_for(silent.port(), {}, {}, 3), std::vector<std::string>{"PING"}, {}, &cancel);
    });
    EXPECT_EQ(opening.wait_for(300ms), std::future_status::timeout);
    const auto start = std::chrono::steady_clock::now();
    cancel.cancel(rdb::kStoppedText);
    ASSERT_EQ(opening.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    auto r = opening.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description, rdb::kStoppedText);
}

TEST(ConnectionWithFakeServer, BrokenRepliesFailWithWhatWentWrong) {
    struct Case {
        std::string sent;
        std::string error;  // after "read 127.0.0.1:PORT: "
    };
    const std::vector<Case> cases = {
        {"*2\r\n$5\r\nhel", "connection closed by the server"},
        {"", "connection closed by the server"},
        {"HTTP/1.1 400 Bad Request\r\n\r\n", "protocol error: got \"H\" as reply type byte"},
        {"$9999999999\r\nxx", "protocol error: bulk length 9999999999 exceeds the limit of 4294967296 bytes"},
    };
    for (const auto& c : cases) {
        FakeServer server([&](FakeServer::Peer& peer) {
            peer.read_until("PING\r\n");
            peer.send(c.sent);
        });
        EXPECT_EQ(run(params_for(server.port()), {"PING"}),
                  "error: read 127.0.0.1:" + std::to_string(server.port()) + ": " + c.error);
    }
}

TEST(ConnectionWithFakeServer, DeeplyNestedReplyArrivesInPieces) {
    FakeServer server([](FakeServer::Peer& peer) {
        peer.read_until("PING\r\n");
        std::string wire;
        for (int i = 0; i < 1'000'000; ++i) wire += "*1\r\n";
        wire += "$4\r\ndeep\r\n";
        peer.send(wire);
    });
    EXPECT_EQ(run(params_for(server.port()), {"PING"}), "deep");
}

TEST(ConnectionOpening, FailuresBeforeAnyCommand) {
    const std::uint16_t closed = test_support::free_loopback_port();
    auto refused = rdb::Connection::open(params_for(closed));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description, "connect 127.0.0.1:" + std::to_string(closed) + ": Connection refused");
    EXPECT_TRUE(refused.error().has_cause());

    rdb::ConnectionParams p = params_for(6379);
    p.host = "no-such-host.invalid";
    auto unresolved = rdb::Connection::open(p);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().description.rfind("resolve no-such-host.invalid:6379: ", 0), 0u)
        << unresolved.error().description;
    EXPECT_TRUE(unresolved.error().has_cause());

    for (const char* wildcard : {"0.0.0.0", "::", "0:0::0"}) {
        p.host = wildcard;
        auto w = rdb::Connection::open(p);
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().description, "Cannot connect to a wildcard address (0.0.0.0 or ::)");
        EXPECT_FALSE(w.error().has_cause());
    }
}

// A listener whose accept queue is full: the next connect never completes,
// which is what an address that drops our SYNs looks like.
struct FullBacklog {
    int listener = -1, filler = -1;
    std::uint16_t port = 0;
    FullBacklog() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
        pollfd p{filler, POLLOUT, 0};
        ::poll(&p, 1, 1000);
    }
    ~FullBacklog() {
        ::close(filler);
        ::close(listener);
    }
};

TEST(ConnectionOpening, ConnectThatNeverCompletesTimesOutPerAddress) {
    FullBacklog full;
    const auto start = std::chrono::steady_clock::now();
    auto r = rdb::Connection::open(params_for(full.port), {300ms, 5s});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description, "connect 127.0.0.1:" + std::to_string(full.port) + ": Connection timed out");
    EXPECT_TRUE(r.error().has_cause());
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
}

TEST(ConnectionOpening, ConnectsOverIpv6Loopback) {
    std::unique_ptr<FakeServer> server;
    try {
        server = std::make_unique<FakeServer>(
            [](FakeServer::Peer& peer) {
                peer.read_until("PING\r\n");
                peer.send("+PONG\r\n");
            },
            "::1");
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    rdb::ConnectionParams p = params_for(server->port());
    p.host = "::1";
    auto conn = rdb::Connection::open(p);
    ASSERT_TRUE(conn) << conn.error().description;
    EXPECT_EQ(conn->peer(), "[::1]:" + std::to_string(server->port()));
    auto reply = conn->run(std::vector<std::string>{"PING"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(rdb::render_reply(*reply), "PONG");
}

}  // namespace

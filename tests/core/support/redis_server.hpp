#pragma once
// A real redis-server for tests: started on a free loopback port with its own
// temporary folder, stopped (and the folder removed) by the destructor.
//
//   test_support::RedisServer server({"requirepass secret"});
//   connect to server.host():server.port()
//
// Extra lines go into the server's configuration file as written (quote
// arguments the way redis.conf expects, e.g. `requirepass "a b"`).
// The program is `redis-server` from PATH, or $KEYVALE_REDIS_SERVER.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class RedisServer {
public:
    explicit RedisServer(std::vector<std::string> config_lines = {});
    // A sentinel (`redis-server --sentinel`): its lines hold its `sentinel
    // monitor …`. It is up once it names its own ID.
    struct Sentinel {};
    RedisServer(Sentinel, std::vector<std::string> config_lines);
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    const std::string& dir() const { return dir_; }

private:
    bool start(const std::vector<std::string>& config_lines);
    void stop();

    std::string dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool sentinel_ = false;
};

// A port on 127.0.0.1 that nothing listens on right now.
std::uint16_t free_loopback_port();

// Quotes a redis.conf argument: "a b" → "\"a b\"" with \ and " escaped.
std::string quote_config_arg(const std::string& text);

}  // namespace test_support

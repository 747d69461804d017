#pragma once
// A real Redis Cluster for tests: three masters (`redis-server
// --cluster-enabled yes`, each on a free loopback port with its own folder
// and nodes file), joined by `redis-cli --cluster create … --cluster-replicas
// 0 --cluster-yes`, ready once every node says cluster_state:ok. The slots
// are split as `--cluster create` splits them: 0-5460, 5461-10922,
// 10923-16383, in the order of `masters`.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/redis_server.hpp"

namespace test_support {

class RedisCluster {
public:
    explicit RedisCluster(std::vector<std::string> config_lines = {});
    RedisCluster(const RedisCluster&) = delete;
    RedisCluster& operator=(const RedisCluster&) = delete;

    const std::vector<std::unique_ptr<RedisServer>>& masters() const { return masters_; }
    // The index of the master that owns a slot when the cluster was created.
    static std::size_t first_owner(std::uint16_t slot) { return slot <= 5460 ? 0 : slot <= 10922 ? 1 : 2; }

private:
    std::vector<std::unique_ptr<RedisServer>> masters_;
};

// Runs redis-cli with the arguments (quoted for the shell here) and returns
// what it printed; "" when it could not run.
std::string redis_cli(std::uint16_t port, const std::vector<std::string>& args);

}  // namespace test_support

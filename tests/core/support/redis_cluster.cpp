/*
 * Builds the three-master cluster declared in the header. Each master starts as a RedisServer,
 * redis-cli joins them, and the constructor polls until every node reports cluster_state:ok.
 * redis_cli gives tests a one-shot client. Both go through run, which captures a shell command's
 * output.
 */
#include "support/redis_cluster.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

// Wraps in single quotes and turns each embedded quote into '\'' : it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Reads until EOF; a popen failure returns "", just like a command with no output, and the exit
// status is not checked.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> chunk;
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
    ::pclose(pipe);
    return out;
}

}  // namespace

std::string redis_cli(std::uint16_t port, const std::vector<std::string>& args) {
    std::string command = "redis-cli -h 127.0.0.1 -p " + std::to_string(port);
    for (const auto& a : args) command += " " + shell_quote(a);
    // stderr is merged so redis-cli's error text comes back in the result.
    return run(command + " 2>&1");
}

RedisCluster::RedisCluster(std::vector<std::string> config_lines) {
    // The cluster settings are placed ahead of the caller's lines, and every master gets the same
    // list.
    config_lines.insert(config_lines.begin(), {"cluster-enabled yes", "cluster-config-file nodes.conf",
                                               "cluster-node-timeout 5000"});
    for (int i = 0; i < 3; ++i) masters_.push_back(std::make_unique<RedisServer>(config_lines));
    std::string command = "redis-cli --cluster create";
    for (const auto& m : masters_) command += " 127.0.0.1:" + std::to_string(m->port());
    command += " --cluster-replicas 0 --cluster-yes 2>&1";
    std::string out = run(command);
    // Success is judged only by redis-cli's printed summary.
    if (out.find("[OK] All 16384 slots covered") == std::string::npos)
        throw std::runtime_error("redis-cli --cluster create failed: " + out);
    // Polls every 50 ms for up to 30 s; a node that gives no usable answer counts as not ok.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        bool ok = true;
        for (const auto& m : masters_)
            ok = ok && redis_cli(m->port(), {"CLUSTER", "INFO"}).find("cluster_state:ok") != std::string::npos;
        if (ok) return;
        if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the cluster never became ok");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace test_support

// cluster_request: what routing a request through a cluster costs.
//
// Against a three-master cluster on loopback (started here), in one run,
// one of each in turn:
//   single   "/exact" ["GET", key] with a description of the master that
//            owns the key alone (`cluster` false)
//   cluster  the same request with the three masters as seeds and `cluster`
//            true, its slot map warm (learnt before the first round)
// Prints the median µs of each, then `cluster_request/single = R` (goal:
// R ≤ 1.1).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "bench_util.hpp"
#include "rdb/cluster.hpp"
#include "support/redis_cluster.hpp"

namespace {

base::Json described(const std::vector<std::uint16_t>& ports, bool cluster) {
    base::Json nodes = base::Json::array();
    for (auto p : ports)
        nodes.push_back(base::Json{{"host", "127.0.0.1"}, {"port", std::to_string(p)}, {"db", ""},
                                   {"username", ""}, {"password", ""}});
    return base::Json{{"id", 1}, {"name", "bench"}, {"node", nodes}, {"cluster", cluster}};
}

double timed(const base::Json& args, const std::string& expected) {
    auto t = bench::Clock::now();
    auto r = api::request_command(args);
    double us = bench::micros_since(t);
    if (!r || r->get<std::string>() != expected) {
        std::fprintf(stderr, "request failed: %s\n", r ? r->get<std::string>().c_str() : r.error().c_str());
        std::exit(1);
    }
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int per_round = argc > 2 ? std::atoi(argv[2]) : 200;
    test_support::RedisCluster cluster;
    std::vector<std::uint16_t> ports;
    for (const auto& m : cluster.masters()) ports.push_back(m->port());

    // A key on the last master: the seed list starts elsewhere, so only the
    // map sends the request to it.
    std::string key;
    for (int n = 0; key.empty(); ++n)
        if (test_support::RedisCluster::first_owner(rdb::key_slot("bench" + std::to_string(n))) == 2)
            key = "bench" + std::to_string(n);
    const std::string command = base::Json{"GET", key}.dump();
    const base::Json single{{"path", "/exact"}, {"connectionInfo", described({ports[2]}, false)}, {"data", command}};
    const base::Json routed{{"path", "/exact"}, {"connectionInfo", described(ports, true)}, {"data", command}};
    const base::Json set{{"path", "/exact"}, {"connectionInfo", described(ports, true)},
                         {"data", base::Json{"SET", key, "value"}.dump()}};
    timed(set, R"({"code":0,"data":"OK","msg":null})");  // also learns the map
    const std::string expected = R"({"code":0,"data":"value","msg":null})";

    std::vector<double> a, b;
    // One of each in turn, the first of the pair alternating: whatever the
    // previous request left behind (sockets in TIME_WAIT, warm caches)
    // weighs on both sides alike.
    for (int round = -1; round < rounds; ++round) {  // round -1 warms up
        for (int i = 0; i < per_round; ++i) {
            const bool routed_first = i % 2;
            double first = timed(routed_first ? routed : single, expected);
            double second = timed(routed_first ? single : routed, expected);
            if (round < 0) continue;
            a.push_back(routed_first ? second : first);
            b.push_back(routed_first ? first : second);
        }
    }
    const double ma = bench::median(a), mb = bench::median(b);
    std::printf("cluster_request: %d requests of each kind, medians in microseconds\n", rounds * per_round);
    std::printf("single   \"/exact\" GET, the owning master alone     %8.1f us\n", ma);
    std::printf("cluster  \"/exact\" GET, three seeds, warm map       %8.1f us\n", mb);
    std::printf("cluster_request/single = %.2f\n", mb / ma);
    return 0;
}

/*
 * Timing, median and connection-description helpers that the benchmarks share: callers time each
 * request with micros_since, collect the samples and reduce them with median.
 */
#pragma once
// Small helpers shared by the benchmarks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json_args.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // With an odd count this takes the middle value; with an even count it averages the two middle
    // values, so {1,5,2,8} sorts to {1,2,5,8} and gives 3.5.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Describes one non-cluster node on loopback, with the port sent as a string.
inline base::Json connection_info(std::uint16_t port, const std::string& db = "0", const std::string& password = "") {
    return base::Json{{"id", 1},
                     {"name", "bench"},
                     {"node", base::Json::array({base::Json{{"host", "127.0.0.1"},
                                                          {"port", std::to_string(port)},
                                                          {"db", db},
                                                          {"username", ""},
                                                          {"password", password}}})},
                     {"cluster", false}};
}

}  // namespace bench

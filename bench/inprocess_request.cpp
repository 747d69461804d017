// inprocess_request: the `request` command for "/cmd" ["ping"] run in this
// process against a redis-server already listening on 127.0.0.1:<port>, the
// in-process side of the browser mode's bridge benchmark
// (bench/bridge/bridge.mjs). Prints the mean µs per request of each round,
// one number per line.
//
//   inprocess_request <port> [rounds] [per_round]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/request.hpp"
#include "bench_util.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: inprocess_request <port> [rounds] [per_round]\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    const int per_round = argc > 3 ? std::atoi(argv[3]) : 200;
    const base::Json args{{"path", "/cmd"}, {"connectionInfo", bench::connection_info(port)}, {"data", R"(["ping"])"}};
    for (int round = -1; round < rounds; ++round) {  // round -1 warms up
        auto t = bench::Clock::now();
        for (int i = 0; i < per_round; ++i) {
            auto r = api::request_command(args);
            if (!r || r->get<std::string>().find("PONG") == std::string::npos) {
                std::fprintf(stderr, "request failed\n");
                return 1;
            }
        }
        if (round >= 0) std::printf("%.1f\n", bench::micros_since(t) / per_round);
    }
    return 0;
}

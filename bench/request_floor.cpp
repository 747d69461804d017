// request_floor: what the request path costs on top of the bare minimum.
//
// Against the same loopback redis-server, in one run, interleaved in rounds:
//   floor    a raw-socket loop doing connect + PING + close
//   request  the `request` command in-process for "/cmd" ["ping"]
// and the same pair with a password and database 3 (the floor then sends
// AUTH and SELECT as one batch before PING). Prints the median µs per
// request of each, then `request/floor = R` (goal: R ≤ 1.2).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.hpp"
#include "bench_util.hpp"
#include "support/redis_server.hpp"

namespace {

// connect, send `request`, read until `reply_end` has arrived, close.
// `handshake` (may be empty) goes first and is answered by `handshake_end`.
bool raw_round_trip(std::uint16_t port, std::string_view handshake, std::string_view handshake_end,
                    std::string_view request, std::string_view reply_end) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    char buf[256];
    auto exchange = [&](std::string_view out, std::string_view end) {
        if (!ok) return;
        ok = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
        std::string got;
        while (ok && got.size() < end.size()) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) ok = false;
            else got.append(buf, static_cast<std::size_t>(n));
        }
        ok = ok && got == end;
    };
    if (!handshake.empty()) exchange(handshake, handshake_end);
    exchange(request, reply_end);
    ::close(fd);
    return ok;
}

struct Pair {
    std::vector<double> floor, request;
};

Pair measure(std::uint16_t port, const std::string& db, const std::string& password, int rounds, int per_round) {
    const std::string ping = "*1\r\n$4\r\nPING\r\n";
    std::string handshake, handshake_end;
    if (!password.empty()) {
        handshake = "*2\r\n$4\r\nAUTH\r\n$" + std::to_string(password.size()) + "\r\n" + password + "\r\n";
        handshake_end = "+OK\r\n";
    }
    if (db != "0") {
        handshake += "*2\r\n$6\r\nSELECT\r\n$" + std::to_string(db.size()) + "\r\n" + db + "\r\n";
        handshake_end += "+OK\r\n";
    }
    const base::Json args{{"path", "/cmd"}, {"connectionInfo", bench::connection_info(port, db, password)},
                         {"data", R"(["ping"])"}};
    const std::string expected = R"({"code":0,"data":"PONG","msg":null})";

    Pair out;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms up
        for (int i = 0; i < per_round; ++i) {
            auto t = bench::Clock::now();
            if (!raw_round_trip(port, handshake, handshake_end, ping, "+PONG\r\n")) {
                std::fprintf(stderr, "raw round trip failed\n");
                std::exit(1);
            }
            if (round >= 0) out.floor.push_back(bench::micros_since(t));
        }
        for (int i = 0; i < per_round; ++i) {
            auto t = bench::Clock::now();
            auto r = api::request_command(args);
            double us = bench::micros_since(t);
            if (!r || r->get<std::string>() != expected) {
                std::fprintf(stderr, "request failed: %s\n", r ? r->get<std::string>().c_str() : r.error().c_str());
                std::exit(1);
            }
            if (round >= 0) out.request.push_back(us);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int per_round = argc > 2 ? std::atoi(argv[2]) : 200;
    test_support::RedisServer plain;
    test_support::RedisServer guarded({"requirepass bench-secret"});

    std::printf("request_floor: %d requests of each kind, medians in microseconds\n", rounds * per_round);
    Pair with_auth = measure(guarded.port(), "3", "bench-secret", rounds, per_round);
    Pair bare = measure(plain.port(), "0", "", rounds, per_round);

    const double fa = bench::median(with_auth.floor), ra = bench::median(with_auth.request);
    const double fb = bench::median(bare.floor), rb = bench::median(bare.request);
    std::printf("floor   connect + AUTH + SELECT 3 + PING + close  %8.1f us\n", fa);
    std::printf("request \"/cmd\" [\"ping\"], password, db 3          %8.1f us\n", ra);
    std::printf("request/floor (password, db 3) = %.2f\n", ra / fa);
    std::printf("floor   connect + PING + close                    %8.1f us\n", fb);
    std::printf("request \"/cmd\" [\"ping\"]                          %8.1f us\n", rb);
    std::printf("request/floor = %.2f\n", rb / fb);
    return 0;
}

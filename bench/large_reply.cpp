// large_reply: LRANGE of 1,000,000 elements of 100 bytes through the request
// path (read → rendered text → envelope JSON text), side by side with
// `redis-cli --raw LRANGE … > /dev/null` against the same loopback server.
// Prints the median of each, the render + escape stage on its own, and last
// `request/redis-cli = R` (goal: R ≤ 0.4).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/reply_envelope.hpp"
#include "api/request.hpp"
#include "bench_util.hpp"
#include "rdb/commands.hpp"
#include "rdb/render.hpp"
#include "support/redis_server.hpp"

extern char** environ;

namespace {

double run_redis_cli(std::uint16_t port) {
    const std::string port_text = std::to_string(port);
    std::vector<const char*> argv = {"redis-cli", "-h", "127.0.0.1", "-p", port_text.c_str(), "--raw",
                                     "LRANGE", "big", "0", "-1", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    auto t = bench::Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "redis-cli", &fa, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
        std::fprintf(stderr, "cannot run redis-cli\n");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double us = bench::micros_since(t);
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "redis-cli failed\n");
        std::exit(1);
    }
    return us / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    test_support::RedisServer server;
    const base::Json conn = bench::connection_info(server.port());

    // 1,000,000 distinct elements of exactly 100 bytes.
    const std::string fill =
        "for i = 1, 1000000, 1000 do local t = {} "
        "for j = i, i + 999 do t[#t + 1] = string.format('%099d', j) .. '.' end "
        "redis.call('RPUSH', KEYS[1], unpack(t)) end return redis.call('LLEN', KEYS[1])";
    auto filled = api::request_command(
        {{"path", "/cmd"}, {"connectionInfo", conn}, {"data", base::Json({"EVAL", fill, "1", "big"}).dump()}});
    if (!filled || filled->get<std::string>() != R"({"code":0,"data":"1000000","msg":null})") {
        std::fprintf(stderr, "filling the list failed: %s\n", filled ? filled->get<std::string>().c_str() : filled.error().c_str());
        return 1;
    }

    const base::Json args{{"path", "/cmd"}, {"connectionInfo", conn}, {"data", R"(["LRANGE","big","0","-1"])"}};
    std::vector<double> request_s, cli_s, stage_s;
    std::size_t envelope_size = 0;
    for (int i = 0; i < runs; ++i) {
        auto t = bench::Clock::now();
        auto r = api::request_command(args);
        request_s.push_back(bench::micros_since(t) / 1e6);
        if (!r || r->get<std::string>().rfind(R"({"code":0,"data":"0000)", 0) != 0) {
            std::fprintf(stderr, "request failed\n");
            return 1;
        }
        envelope_size = r->get<std::string>().size();
        cli_s.push_back(run_redis_cli(server.port()));
    }

    // Render + escape alone, on a reply already read.
    auto params = rdb::parse_connection_url("redis://127.0.0.1:" + std::to_string(server.port()) + "/0");
    std::vector<double> read_s;
    auto t0 = bench::Clock::now();
    auto reply = rdb::run_command(*params, std::vector<std::string>{"LRANGE", "big", "0", "-1"});
    read_s.push_back(bench::micros_since(t0) / 1e6);
    if (!reply) return 1;
    for (int i = 0; i < runs; ++i) {
        auto t = bench::Clock::now();
        std::string json = api::encode_rendered_reply(*reply);
        stage_s.push_back(bench::micros_since(t) / 1e6);
    }

    const double req = bench::median(request_s), cli = bench::median(cli_s), stage = bench::median(stage_s);
    std::printf("large_reply: LRANGE of 1000000 elements of 100 bytes, median of %d runs\n", runs);
    std::printf("request path (read, render, envelope: %zu bytes)  %7.3f s\n", envelope_size, req);
    std::printf("redis-cli --raw LRANGE > /dev/null                    %7.3f s\n", cli);
    std::printf("reading the reply alone                               %7.3f s\n", read_s[0]);
    std::printf("render + escape alone                                 %7.3f s (%.0f MB/s)\n", stage,
                envelope_size / stage / 1e6);
    std::printf("request/redis-cli = %.2f\n", req / cli);
    return 0;
}

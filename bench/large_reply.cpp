// large_reply: LRANGE of 1,000,000 elements of 100 bytes through the request
// path (read → rendered text → envelope JSON text), side by side with
// `redis-cli --raw LRANGE … > /dev/null` against the same loopback server.
// Prints the median of each, with reading alone and the render + escape
// stage alone, then `render + escape = M MB/s` (goal: M ≥ 500) and last
// `request/redis-cli = R` (goal: R ≤ 0.4). Processor time and page faults
// beside the seconds show where a stage's time goes when the machine is busy.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

double cpu_seconds(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Seconds, processor seconds and minor page faults of one stage, per run:
// this process's own, or with RUSAGE_CHILDREN those of the child it waited
// for. Processor time leaves out the waits for a core: on a busy machine it
// moves less than the seconds do.
class Stage {
public:
    explicit Stage(int who = RUSAGE_SELF) : who_(who) {}

    template <typename Fn>
    void time(Fn&& fn) {
        rusage before, after;
        getrusage(who_, &before);
        auto t = bench::Clock::now();
        fn();
        seconds_.push_back(bench::micros_since(t) / 1e6);
        getrusage(who_, &after);
        cpu_.push_back(cpu_seconds(after) - cpu_seconds(before));
        faults_.push_back(static_cast<double>(after.ru_minflt - before.ru_minflt));
    }
    double median() const { return bench::median(seconds_); }
    double cpu() const { return bench::median(cpu_); }
    long faults() const { return static_cast<long>(bench::median(faults_)); }

private:
    int who_;
    std::vector<double> seconds_, cpu_, faults_;
};

void run_redis_cli(std::uint16_t port) {
    const std::string port_text = std::to_string(port);
    std::vector<const char*> argv = {"redis-cli", "-h", "127.0.0.1", "-p", port_text.c_str(), "--raw",
                                     "LRANGE", "big", "0", "-1", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, "redis-cli", &fa, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
        std::fprintf(stderr, "cannot run redis-cli\n");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "redis-cli failed\n");
        std::exit(1);
    }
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
    auto params = rdb::parse_connection_url("redis://127.0.0.1:" + std::to_string(server.port()) + "/0");
    const std::vector<std::string> lrange = {"LRANGE", "big", "0", "-1"};
    Stage request, cli(RUSAGE_CHILDREN), read, render;
    std::size_t envelope_size = 0;
    // Each run does every stage once, so a burst of other work on the
    // machine touches all of them alike.
    for (int i = 0; i < runs; ++i) {
        std::string envelope;
        request.time([&] {
            auto r = api::request_command(args);
            if (!r || !r->is_string()) std::exit(1);
            envelope = std::move(r->get_ref<std::string&>());
        });
        if (envelope.rfind(R"({"code":0,"data":"0000)", 0) != 0) {
            std::fprintf(stderr, "request failed: %.200s\n", envelope.c_str());
            return 1;
        }
        envelope_size = envelope.size();
        envelope = std::string();

        cli.time([&] { run_redis_cli(server.port()); });

        // Reading alone, then render + escape alone on the reply just read.
        rdb::Result<resp::Reply> reply = rdb::Error{};
        read.time([&] { reply = rdb::run_command(*params, lrange); });
        if (!reply) return 1;
        render.time([&] {
            std::string json = api::encode_rendered_reply(*reply);
            if (json.size() != envelope_size) std::exit(1);
        });
    }

    const double req = request.median(), redis_cli = cli.median();
    auto row = [](const char* name, const Stage& s) {
        std::printf("%-44s %7.3f s %7.3f s %8ld\n", name, s.median(), s.cpu(), s.faults());
    };
    std::printf("large_reply: LRANGE of 1000000 elements of 100 bytes (envelope %zu bytes), median of %d runs\n",
                envelope_size, runs);
    std::printf("%-44s %9s %9s %8s\n", "", "seconds", "cpu", "faults");
    row("request path (read, render, envelope)", request);
    row("redis-cli --raw LRANGE > /dev/null", cli);
    row("reading the reply alone", read);
    row("render + escape alone", render);
    std::printf("render + escape = %.0f MB/s\n", envelope_size / render.median() / 1e6);
    std::printf("request/redis-cli = %.2f\n", req / redis_cli);
    return 0;
}

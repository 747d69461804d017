// large_value: the memory one large value costs on its way to the page.
//
// A loopback redis-server holds a value of 200 MiB of NUL bytes (each one
// six bytes of envelope text, so its envelope is far beyond what a page
// takes) and one of 'a' bytes (an envelope just under that limit). Each is
// read with GET through "/cmd" and "/exact", each case in a child process of
// its own, so its peak resident size (ru_maxrss) belongs to that request
// alone; the growth is that peak less the child's size before the request.
// One line per case: outcome (code and envelope bytes), peak growth, time.
// Last line: `large_value peak/value = R`, the worst growth over the value
// size (goal: R ≤ 2.5; a refused reply should cost little more than the
// reply itself, about 1).
//
//   large_value [MiB]     the value size, 200 by default
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "bench_util.hpp"
#include "rdb/connection_info.hpp"
#include "support/redis_server.hpp"

namespace {

struct Outcome {
    int code = -1;
    std::size_t envelope = 0;
    std::size_t growth = 0;  // bytes
    double seconds = 0;
};

std::size_t resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t peak_bytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<std::size_t>(u.ru_maxrss) * 1024;  // KiB on Linux
}

// Runs one request in a child process and hands back what it cost.
Outcome measure(const rdb::ConnectionImpl& impl, const char* path, const std::string& data) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid < 0) std::exit(1);
    if (pid == 0) {
        close(fds[0]);
        Outcome o;
        const std::size_t before = resident_bytes();
        auto t = bench::Clock::now();
        std::string envelope = api::serve_request(path, impl, data);
        o.seconds = bench::micros_since(t) / 1e6;
        const std::size_t peak = peak_bytes();
        o.growth = peak > before ? peak - before : 0;
        o.envelope = envelope.size();
        if (envelope.rfind(R"({"code":0,)", 0) == 0) o.code = 0;
        else if (envelope.rfind(R"({"code":5,)", 0) == 0) o.code = 5;
        if (write(fds[1], &o, sizeof o) != static_cast<ssize_t>(sizeof o)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Outcome o;
    if (read(fds[0], &o, sizeof o) != static_cast<ssize_t>(sizeof o)) {
        std::fprintf(stderr, "the child measuring %s failed\n", path);
        std::exit(1);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return o;
}

std::string head(const std::string& envelope) {
    return envelope.substr(0, std::min<std::size_t>(envelope.size(), 200));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const std::size_t value_bytes = mib << 20;
    test_support::RedisServer server;
    auto impl = rdb::read_connection_impl(bench::connection_info(server.port()));
    if (!impl) return 1;

    // SETRANGE pads with NUL bytes; the 'a' value is made by the server
    // itself, so neither passes through this process.
    const std::string n = std::to_string(value_bytes);
    const std::string fills[] = {
        R"(["SETRANGE","nul",")" + std::to_string(value_bytes - 1) + R"(","\u0000"])",
        R"J(["EVAL","return redis.call('SET', KEYS[1], string.rep('a', tonumber(ARGV[1])))","1","a",")J" + n +
            R"J("])J",
    };
    for (const auto& fill : fills) {
        std::string done = api::serve_request("/cmd", *impl, fill);
        if (done.rfind(R"({"code":0,)", 0) != 0) {
            std::fprintf(stderr, "filling failed: %s\n", head(done).c_str());
            return 1;
        }
    }

    struct Case {
        const char* name;
        const char* path;
        const char* data;
    };
    const Case cases[] = {
        {"NUL bytes", "/cmd", R"(["GET","nul"])"},
        {"NUL bytes", "/exact", R"(["GET","nul"])"},
        {"'a' bytes", "/cmd", R"(["GET","a"])"},
        {"'a' bytes", "/exact", R"(["GET","a"])"},
    };
    std::printf("large_value: GET of %zu MiB values through serve_request, one child process per case\n", mib);
    double worst = 0;
    for (const auto& c : cases) {
        Outcome o = measure(*impl, c.path, c.data);
        const double ratio = static_cast<double>(o.growth) / static_cast<double>(value_bytes);
        worst = std::max(worst, ratio);
        std::printf("%-6s %-9s  code %d, envelope %10zu bytes  peak +%8.1f MiB (%.2fx)  %6.3f s\n", c.path, c.name,
                    o.code, o.envelope, static_cast<double>(o.growth) / (1 << 20), ratio, o.seconds);
    }
    std::printf("large_value peak/value = %.2f\n", worst);
    return 0;
}

// request_ssh: a request through an SSH tunnel against the least libssh can
// do on a session that is already open.
//
// Against Debian's sshd (on a free loopback port, its own config and keys)
// in front of a loopback redis-server, in one run, interleaved in rounds:
//   floor      a raw libssh loop on one open, authenticated session: open a
//              direct-tcpip channel to Redis, PING, read PONG, close it
//   request    the `request` command in-process for "/cmd" ["ping"] through
//              the tunnel, on the session the program keeps
// and, beside them, what the first request costs: the session set-up (TCP,
// key exchange, host key check, authentication) and the channel. Prints the
// medians in µs, then `request_ssh/floor = R` (goal: R ≤ 1.2). Needs root
// (sshd lets a user in only then).
#include <libssh/libssh.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "bench_util.hpp"
#include "rdb/ssh_tunnel.hpp"
#include "support/redis_server.hpp"
#include "support/ssh_server.hpp"

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// One blocking libssh session, set up once.
struct RawSession {
    ssh_session session = ssh_new();

    RawSession(const test_support::SshServer& sshd) {
        int port = sshd.port();
        int no = 0, yes = 1;
        ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
        // Small packets at once, as the program's own socket sends them.
        ssh_options_set(session, SSH_OPTIONS_NODELAY, &yes);
        ssh_options_set(session, SSH_OPTIONS_PORT, &port);
        ssh_options_set(session, SSH_OPTIONS_USER, sshd.user().c_str());
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
        if (ssh_connect(session) != SSH_OK) die(std::string("raw: connect: ") + ssh_get_error(session));
        ssh_key key = nullptr;
        if (ssh_pki_import_privkey_base64(sshd.user_key().c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
            die("raw: key");
        if (ssh_userauth_publickey(session, nullptr, key) != SSH_AUTH_SUCCESS) die("raw: auth");
        ssh_key_free(key);
    }
    ~RawSession() {
        ssh_disconnect(session);
        ssh_free(session);
    }

    void round_trip(std::uint16_t redis_port) {
        ssh_channel channel = ssh_channel_new(session);
        if (ssh_channel_open_forward(channel, "127.0.0.1", redis_port, "127.0.0.1", 0) != SSH_OK)
            die(std::string("raw: channel: ") + ssh_get_error(session));
        const char ping[] = "*1\r\n$4\r\nPING\r\n";
        if (ssh_channel_write(channel, ping, sizeof ping - 1) != static_cast<int>(sizeof ping - 1)) die("raw: write");
        std::string got;
        char buf[64];
        while (got.size() < 7) {
            int n = ssh_channel_read(channel, buf, sizeof buf, 0);
            if (n <= 0) die("raw: read");
            got.append(buf, static_cast<std::size_t>(n));
        }
        if (got != "+PONG\r\n") die("raw: not PONG");
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int per_round = argc > 2 ? std::atoi(argv[2]) : 100;
    test_support::SshServer sshd;
    if (!sshd.started()) die("request_ssh: " + sshd.why_not());
    test_support::RedisServer redis;

    // The program's known-hosts file goes in a folder of its own.
    char tmpl[] = "/tmp/keyvale-bench-XXXXXX";
    const std::string config = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string shown = sshd.host_key_text();
    if (auto trusted = rdb::trust_ssh_host("127.0.0.1", std::to_string(sshd.port()), shown.substr(shown.find(' ') + 1));
        !trusted)
        die(trusted.error().description);

    base::Json info = bench::connection_info(redis.port());
    info["node"][0]["ssh"] = base::Json{{"host", "127.0.0.1"}, {"port", std::to_string(sshd.port())},
                                        {"username", sshd.user()}, {"key", sshd.user_key()}};
    const base::Json args{{"path", "/cmd"}, {"connectionInfo", info}, {"data", R"(["ping"])"}};
    const std::string expected = R"({"code":0,"data":"PONG","msg":null})";
    auto request = [&] {
        auto t = bench::Clock::now();
        auto r = api::request_command(args);
        double us = bench::micros_since(t);
        if (!r || r->get<std::string>() != expected) die(r ? r->get<std::string>() : r.error());
        return us;
    };

    RawSession raw(sshd);
    std::vector<double> floor, ours, first;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms up
        // The first request of a fresh session.
        rdb::close_ssh_sessions();
        double set_up = request();
        if (round >= 0) first.push_back(set_up);
        // One of each in turn, so both see the same state of the machine.
        for (int i = 0; i < per_round; ++i) {
            auto t = bench::Clock::now();
            raw.round_trip(redis.port());
            double us = bench::micros_since(t);
            double mine = request();
            if (round >= 0) {
                floor.push_back(us);
                ours.push_back(mine);
            }
        }
    }
    rdb::close_ssh_sessions();
    std::filesystem::remove_all(config);

    const double f = bench::median(floor), r = bench::median(ours);
    std::printf("request_ssh: %d requests of each kind, medians in microseconds\n", rounds * per_round);
    std::printf("first request (session set-up + channel)                 %8.1f us\n", bench::median(first));
    std::printf("floor   libssh channel on an open session + PING + close %8.1f us\n", f);
    std::printf("request \"/cmd\" [\"ping\"] through the kept session        %8.1f us\n", r);
    std::printf("request_ssh/floor = %.2f\n", r / f);
    return 0;
}

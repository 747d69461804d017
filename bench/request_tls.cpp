// request_tls: a request over TLS against the least a TLS client can do.
//
// Against one loopback redis-server with a TLS port (certificates made at
// start), in one run, interleaved in rounds:
//   floor      a raw OpenSSL client: connect, resumed handshake (it keeps
//              the server's last session), PING, close_notify, close
//   request    the `request` command in-process for "/cmd" ["ping"] over
//              TLS, which keeps sessions per server as the program does
// and, for the record, both again with a full handshake each time (no kept
// session). Prints the medians in µs, then `request_tls/floor = R`
// (goal: R ≤ 1.2).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "bench_util.hpp"
#include "rdb/tls.hpp"
#include "support/redis_server.hpp"
#include "support/test_pki.hpp"

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

// The raw client: one context, the last session the server gave.
struct RawClient {
    SSL_CTX* ctx = nullptr;
    SSL_SESSION* kept = nullptr;
    std::uint16_t port = 0;

    RawClient(const std::string& ca_file, std::uint16_t p) : port(p) {
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) die("raw: no CA");
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    }

    // connect, (resumed) handshake, PING, read PONG, close; true when the
    // session was resumed.
    bool round_trip(bool resume) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("raw: connect");
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
        if (resume && kept) SSL_set_session(ssl, kept);
        if (SSL_connect(ssl) != 1) die("raw: handshake");
        const bool resumed = SSL_session_reused(ssl) == 1;
        const char ping[] = "*1\r\n$4\r\nPING\r\n";
        if (SSL_write(ssl, ping, sizeof ping - 1) != static_cast<int>(sizeof ping - 1)) die("raw: write");
        std::string got;
        char buf[64];
        while (got.size() < 7) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) die("raw: read");
            got.append(buf, static_cast<std::size_t>(n));
        }
        if (got != "+PONG\r\n") die("raw: not PONG");
        if (resume) {
            if (kept) SSL_SESSION_free(kept);
            kept = SSL_get1_session(ssl);  // the newest ticket came with the reply
        }
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
        return resumed;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int per_round = argc > 2 ? std::atoi(argv[2]) : 200;
    ::signal(SIGPIPE, SIG_IGN);  // the raw client writes with OpenSSL's own socket calls

    test_support::TestPki pki;
    auto ca = pki.authority("Bench CA");
    auto cert = pki.issue(ca, "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    const std::uint16_t tls_port = test_support::free_loopback_port();
    test_support::RedisServer redis({"tls-port " + std::to_string(tls_port), "tls-cert-file " + cert.cert_file,
                                     "tls-key-file " + cert.key_file, "tls-ca-cert-file " + ca.cert_file,
                                     "tls-auth-clients no"});

    base::Json info = bench::connection_info(tls_port);
    info["node"][0]["tls"] = base::Json{{"ca", ca.cert_pem}, {"verify", true}};
    const base::Json args{{"path", "/cmd"}, {"connectionInfo", info}, {"data", R"(["ping"])"}};
    const std::string expected = R"({"code":0,"data":"PONG","msg":null})";
    auto request = [&] {
        auto t = bench::Clock::now();
        auto r = api::request_command(args);
        double us = bench::micros_since(t);
        if (!r || r->get<std::string>() != expected)
            die(r ? r->get<std::string>().c_str() : r.error().c_str());
        return us;
    };

    RawClient raw(ca.cert_file, tls_port);
    std::vector<double> floor, ours, floor_full, ours_full;
    int raw_resumed = 0;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms up
        for (int i = 0; i < per_round; ++i) {
            auto t = bench::Clock::now();
            bool resumed = raw.round_trip(true);
            double us = bench::micros_since(t);
            if (round >= 0) {
                floor.push_back(us);
                raw_resumed += resumed;
            }
        }
        for (int i = 0; i < per_round; ++i) {
            double us = request();
            if (round >= 0) ours.push_back(us);
        }
        // Full handshakes, a tenth as many.
        for (int i = 0; i < per_round / 10; ++i) {
            auto t = bench::Clock::now();
            raw.round_trip(false);
            double us = bench::micros_since(t);
            rdb::forget_tls_sessions();
            double mine = request();
            if (round >= 0) {
                floor_full.push_back(us);
                ours_full.push_back(mine);
            }
        }
    }

    const double f = bench::median(floor), r = bench::median(ours);
    std::printf("request_tls: %d requests of each kind (raw client resumed %d of them), medians in microseconds\n",
                rounds * per_round, raw_resumed);
    std::printf("full handshake: floor %8.1f us, request %8.1f us, request/floor = %.2f\n", bench::median(floor_full),
                bench::median(ours_full), bench::median(ours_full) / bench::median(floor_full));
    std::printf("floor   raw OpenSSL connect + resumed handshake + PING + close  %8.1f us\n", f);
    std::printf("request \"/cmd\" [\"ping\"] over TLS, kept session                %8.1f us\n", r);
    std::printf("request_tls/floor = %.2f\n", r / f);
    return 0;
}

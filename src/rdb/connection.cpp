#include "rdb/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "rdb/render.hpp"
#include "rdb/resp_writer.hpp"
#include "rdb/text.hpp"

namespace rdb {

namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err) { return std::strerror(err); }

std::string format_peer(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool is_wildcard(const std::string& host) {
    in_addr a4;
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return a4.s_addr == INADDR_ANY;
    in6_addr a6;
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&a6);
    return false;
}

// Milliseconds until `deadline` for poll, at least 0.
int millis_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // Round up so a wait never ends just before its deadline and spins.
    return static_cast<int>(left) + 1;
}

// Waits for `events` on fd until the deadline. 0 when ready, ETIMEDOUT, or
// errno. `revents`, when given, receives what poll reported.
int wait_for(int fd, short events, Clock::time_point deadline, short* revents = nullptr) {
    for (;;) {
        pollfd p{fd, events, 0};
        int ms = millis_left(deadline);
        if (ms == 0 && Clock::now() >= deadline) return ETIMEDOUT;
        int r = ::poll(&p, 1, ms);
        if (r > 0) {
            if (revents) *revents = p.revents;
            return 0;
        }
        if (r == 0) {
            if (Clock::now() >= deadline) return ETIMEDOUT;
            continue;
        }
        int err = errno;
        if (err != EINTR) return err;
    }
}

struct AddrList {
    addrinfo* list = nullptr;
    ~AddrList() {
        if (list) freeaddrinfo(list);
    }
};

// A socket being opened; closed unless released.
struct PendingFd {
    int fd = -1;
    ~PendingFd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Replaces every occurrence of the password, so a server that echoes it in
// its refusal cannot put it into a message.
std::string without_secret(std::string text, const std::optional<std::string>& secret) {
    if (!secret || secret->empty()) return text;
    for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3))
        text.replace(at, secret->size(), "***");
    return text;
}

}  // namespace

Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peer_(std::move(other.peer_)),
      reader_(std::move(other.reader_)) {}

void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<Connection> Connection::open(const ConnectionParams& params, OpenLimits limits) {
    const auto start = Clock::now();
    if (is_wildcard(params.host))
        return refusal("Cannot connect to a wildcard address (0.0.0.0 or ::)");

    const std::string port_text = std::to_string(params.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    AddrList addrs;
    int rc = ::getaddrinfo(params.host.c_str(), port_text.c_str(), &hints, &addrs.list);
    if (rc != 0) {
        int err = errno;
        std::string why = rc == EAI_SYSTEM ? errno_text(err) : gai_strerror(rc);
        return network_error("resolve " + params.host + ":" + port_text + ": " + why);
    }
    if (!addrs.list) return refusal("could not resolve to any addresses");

    std::string last_error;
    PendingFd sock;
    std::string peer;
    for (const addrinfo* ai = addrs.list; ai; ai = ai->ai_next) {
        peer = format_peer(ai->ai_addr);
        sock.fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (sock.fd < 0) {
            int err = errno;
            last_error = "socket " + peer + ": " + errno_text(err);
            continue;
        }
        int err = 0;
        if (::connect(sock.fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS || err == EINTR) {
                short revents = 0;
                err = wait_for(sock.fd, POLLOUT, Clock::now() + limits.connect, &revents);
                // Writable with no error or hang-up flag means connected;
                // otherwise the socket holds the reason.
                if (err == 0 && revents != POLLOUT) {
                    socklen_t len = sizeof err;
                    if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                }
            }
        }
        if (err == 0) break;
        last_error = "connect " + peer + ": " + errno_text(err);
        ::close(sock.release());
    }
    if (sock.fd < 0) return network_error(last_error);

    // Every write is a whole batch or command followed by a wait for the
    // reply: holding back a small segment (Nagle) would only add latency.
    int one = 1;
    ::setsockopt(sock.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    const auto deadline = start + limits.handshake;
    if (Clock::now() >= deadline) return network_error("Connection timed out");

    Connection conn(sock.release(), std::move(peer));
    if (auto s = conn.handshake(params, deadline); !s) return s.error();

    // From here on the connection waits as long as the server takes.
    if (::fcntl(conn.fd_, F_SETFL, 0) != 0) {
        int err = errno;
        return network_error("fcntl " + conn.peer_ + ": " + errno_text(err));
    }
    return conn;
}

Status Connection::handshake(const ConnectionParams& params, Clock::time_point deadline) {
    // AUTH and SELECT go out together: one round trip instead of two.
    std::string batch;
    bool auth = params.password.has_value();
    bool select = params.db != 0;
    if (auth) {
        if (params.username) {
            std::string_view args[] = {"AUTH", *params.username, *params.password};
            resp::append_command(batch, std::span<const std::string_view>(args));
        } else {
            std::string_view args[] = {"AUTH", *params.password};
            resp::append_command(batch, std::span<const std::string_view>(args));
        }
    }
    const std::string db_text = std::to_string(params.db);
    if (select) {
        std::string_view args[] = {"SELECT", db_text};
        resp::append_command(batch, std::span<const std::string_view>(args));
    }
    if (batch.empty()) return base::Unit{};
    // The batch holds the password: wipe it once sent.
    struct Wipe {
        std::string& s;
        ~Wipe() {
            volatile char* p = s.data();
            for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
        }
    } wipe{batch};

    if (auto s = write_all(batch, &deadline); !s) return s;
    if (auth) {
        auto reply = read_reply(&deadline);
        if (!reply) return reply.error();
        if (auto err = first_error(*reply))
            return refusal("Password authentication failed: " + without_secret(*err, params.password));
    }
    if (select) {
        auto reply = read_reply(&deadline);
        if (!reply) return reply.error();
        if (auto err = first_error(*reply))
            return refusal("Redis server refused to switch database: " + *err);
    }
    return base::Unit{};
}

Status Connection::write_all(std::string_view bytes, const Clock::time_point* deadline) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        int err = errno;
        if (err == EINTR) continue;
        if ((err == EAGAIN || err == EWOULDBLOCK) && deadline) {
            err = wait_for(fd_, POLLOUT, *deadline);
            if (err == 0) continue;
        }
        return network_error("write " + peer_ + ": " + errno_text(err));
    }
    return base::Unit{};
}

Result<resp::Reply> Connection::read_reply(const Clock::time_point* deadline) {
    resp::Reply reply;
    for (;;) {
        switch (reader_.next(reply)) {
            case resp::ReadStatus::Reply: return reply;
            case resp::ReadStatus::Error: return network_error("read " + peer_ + ": " + reader_.error());
            case resp::ReadStatus::NeedMore: break;
        }
        if (deadline) {
            if (int err = wait_for(fd_, POLLIN, *deadline); err != 0)
                return network_error("read " + peer_ + ": " + errno_text(err));
        }
        // Small replies get a small buffer (no mmap for one PONG); a large
        // reply asks for as much again as it already holds, so it arrives in
        // a few dozen reads.
        std::span<char> room = reader_.prepare(std::max<std::size_t>(16 * 1024, reader_.buffered()));
        ssize_t n = ::recv(fd_, room.data(), room.size(), 0);
        if (n > 0) {
            reader_.commit(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return network_error("read " + peer_ + ": connection closed by the server");
        int err = errno;
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
        return network_error("read " + peer_ + ": " + errno_text(err));
    }
}

Result<resp::Reply> Connection::run(std::span<const std::string> args) {
    if (fd_ < 0) return network_error("the connection is closed");
    std::string request;
    resp::append_command(request, args);
    if (auto s = write_all(request, nullptr); !s) return s.error();
    return read_reply(nullptr);
}

Result<resp::Reply> Connection::read_next() {
    if (fd_ < 0) return network_error("the connection is closed");
    return read_reply(nullptr);
}

}  // namespace rdb

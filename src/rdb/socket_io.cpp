#include "rdb/socket_io.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace rdb {

namespace {

// Milliseconds until `deadline` for poll, at least 0.
int millis_left(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // Round up so a wait never ends just before its deadline and spins.
    return left >= INT32_MAX ? INT32_MAX : static_cast<int>(left) + 1;
}

struct AddrList {
    addrinfo* list = nullptr;
    ~AddrList() {
        if (list) freeaddrinfo(list);
    }
};

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::string errno_text(int err) { return std::strerror(err); }

std::string format_peer(const void* address) {
    auto* sa = static_cast<const sockaddr*>(address);
    char host[INET6_ADDRSTRLEN] = "?";
    if (sa->sa_family == AF_INET) {
        // Written here rather than by inet_ntop, which formats each part
        // with sprintf: this runs for every connection a request opens.
        auto* in = static_cast<const sockaddr_in*>(address);
        const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
        char text[24];
        char* at = text;
        for (int i = 0; i < 4; ++i) {
            if (i) *at++ = '.';
            at = std::to_chars(at, text + sizeof text, b[i]).ptr;
        }
        *at++ = ':';
        at = std::to_chars(at, text + sizeof text, ntohs(in->sin_port)).ptr;
        return std::string(text, static_cast<std::size_t>(at - text));
    }
    auto* in6 = static_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    std::string text = "[";
    text += host;
    text += "]:";
    text += std::to_string(ntohs(in6->sin6_port));
    return text;
}

int wait_for(int fd, short events, Clock::time_point deadline, short* revents) {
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

base::Result<TcpSocket, TcpFailure> connect_tcp(const std::string& host, std::uint16_t port,
                                                std::chrono::milliseconds per_address,
                                                Clock::time_point deadline) {
    // An IPv4 address in dotted form names itself: the resolver would only
    // give it back, at the cost of its set-up on every connection.
    sockaddr_in v4{};
    addrinfo numeric{};
    AddrList addrs;
    const addrinfo* first = nullptr;
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        numeric.ai_family = AF_INET;
        numeric.ai_socktype = SOCK_STREAM;
        numeric.ai_protocol = IPPROTO_TCP;
        numeric.ai_addr = reinterpret_cast<sockaddr*>(&v4);
        numeric.ai_addrlen = sizeof v4;
        first = &numeric;
    } else {
        const std::string port_text = std::to_string(port);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICSERV;
        int rc = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &addrs.list);
        if (rc != 0) {
            int err = errno;
            std::string why = rc == EAI_SYSTEM ? errno_text(err) : gai_strerror(rc);
            return TcpFailure{network_error("resolve " + host + ":" + port_text + ": " + why)};
        }
        if (!addrs.list) return TcpFailure{refusal("could not resolve to any addresses")};
        first = addrs.list;
    }

    TcpFailure last;
    for (const addrinfo* ai = first; ai; ai = ai->ai_next) {
        std::string peer = format_peer(ai->ai_addr);
        UniqueFd sock(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (sock.get() < 0) {
            int err = errno;
            last = TcpFailure{network_error("socket " + peer + ": " + errno_text(err)), err};
            continue;
        }
        int err = 0;
        if (::connect(sock.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS || err == EINTR) {
                short revents = 0;
                auto until = Clock::now() + per_address;
                err = wait_for(sock.get(), POLLOUT, until < deadline ? until : deadline, &revents);
                // Writable with no error or hang-up flag means connected;
                // otherwise the socket holds the reason.
                if (err == 0 && revents != POLLOUT) {
                    socklen_t len = sizeof err;
                    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                }
            }
        }
        if (err == 0) {
            // Every write is a whole batch or command followed by a wait for
            // the reply: holding back a small segment (Nagle) only adds latency.
            int one = 1;
            ::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return TcpSocket{std::move(sock), std::move(peer)};
        }
        last = TcpFailure{network_error("connect " + peer + ": " + errno_text(err)), err};
    }
    return last;
}

}  // namespace rdb

/*
 * Runs a loopback TCP listener on its own thread and hands each accepted connection, one after
 * another, to the serve callback through a Peer, closing it once the callback returns. A pipe is
 * the stop signal: the destructor writes one byte that nothing ever reads, so the pipe's read end
 * stays readable from then on. As a result, the accept loop and every Peer wait that also polls
 * that end return promptly. Peer collects what the client sent in bytes_read, which grows with
 * each read.
 */
#include "support/fake_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

FakeServer::FakeServer(std::function<void(Peer&)> serve, const std::string& address)
    : serve_(std::move(serve)) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The storage is zeroed, so the port is 0 and the kernel picks a free one, read back by
    // getsockname below.
    sockaddr_storage ss{};
    socklen_t len;
    // A colon marks an IPv6 literal such as ::1; anything else is taken as IPv4.
    if (address.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    listen_fd_ = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        throw std::runtime_error("fake server cannot listen on " + address);
    port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    thread_ = std::thread([this] { loop(); });
}

FakeServer::~FakeServer() {
    // The byte is never read, so the stop end stays readable for every poll that watches it,
    // including a Peer busy in serve.
    char c = 1;
    (void)!::write(stop_pipe_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

void FakeServer::loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        // Stop is checked before accepting, so a pending connection is not served after the
        // destructor has started.
        if (fds[1].revents) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before serving and read from the test thread, so connections() includes the
        // connection now being served.
        ++connections_;
        Peer peer(fd, stop_pipe_[0]);
        serve_(peer);
        ::close(fd);
    }
}

std::string FakeServer::Peer::read_some() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // Returns the bytes collected so far, unchanged, when 5000 ms pass without data or the server
    // is stopping.
    if (::poll(fds, 2, 5000) <= 0 || fds[1].revents) return bytes_read;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // A closed connection (n == 0) or an error adds nothing.
    if (n > 0) bytes_read.append(buf, static_cast<std::size_t>(n));
    return bytes_read;
}

bool FakeServer::Peer::read_until(std::string_view needle) {
    while (bytes_read.find(needle) == std::string::npos) {
        std::size_t before = bytes_read.size();
        read_some();
        // No growth means timeout, close or stop, so the search ends with false.
        if (bytes_read.size() == before) return false;
    }
    return true;
}

void FakeServer::Peer::send(std::string_view bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed client return an error instead of raising SIGPIPE;
        // the rest of the bytes is then dropped.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

void FakeServer::Peer::hold() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        char buf[4096];
        // Data is read and discarded; end of stream or an error ends the hold.
        if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
    }
}

}  // namespace test_support

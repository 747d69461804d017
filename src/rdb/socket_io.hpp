#pragma once
// Socket steps the transports share: an owned descriptor, waiting for a
// socket until a deadline, and connecting to a host by name or address.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "rdb/error.hpp"

namespace rdb {

using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes away, unless released.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

std::string errno_text(int err);

// Waits for `events` on fd until the deadline: 0 when ready, ETIMEDOUT, or
// errno. `revents`, when given, receives what poll reported.
int wait_for(int fd, short events, Clock::time_point deadline, short* revents = nullptr);

// The address a socket address names, as "127.0.0.1:6379" or "[::1]:6379".
std::string format_peer(const void* sockaddr);

struct TcpSocket {
    UniqueFd fd;       // non-blocking, TCP_NODELAY
    std::string peer;  // the address connected to
};

struct TcpFailure {
    Error error;  // as a direct connection says it: "connect 127.0.0.1:6379: Connection refused"
    int err = 0;  // errno of the last attempt; 0 when none was made (resolution failed)
};

// Resolves host:port and tries its addresses in order, each for at most
// `per_address` and never past `deadline`, until one connects. Fails with
// the resolver's message, "could not resolve to any addresses", or the
// last attempt's error.
base::Result<TcpSocket, TcpFailure> connect_tcp(const std::string& host, std::uint16_t port,
                                                std::chrono::milliseconds per_address,
                                                Clock::time_point deadline = Clock::time_point::max());

}  // namespace rdb

/*
 * Reads and writes bytes on a socket descriptor, optionally bounded by a deadline: with one, each
 * call waits through wait_for before recv or after a full send buffer, retries after EINTR, and
 * turns any other errno into a network error naming the peer.
 */
#include "rdb/stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace rdb {

Result<std::size_t> PlainStream::read_some(std::span<char> room, const Clock::time_point* deadline) {
    for (;;) {
        if (deadline) {
            if (int err = wait_for(fd_.get(), POLLIN, *deadline); err != 0)
                return network_error("read " + peer_ + ": " + errno_text(err));
        }
        ssize_t n = ::recv(fd_.get(), room.data(), room.size(), 0);
        // A zero count, the peer's end of stream, is returned like any other count.
        if (n >= 0) return static_cast<std::size_t>(n);
        int err = errno;
        if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) continue;
        return network_error("read " + peer_ + ": " + errno_text(err));
    }
}

Status PlainStream::write_all(std::string_view bytes, const Clock::time_point* deadline) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        ssize_t n = ::send(fd_.get(), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        int err = errno;
        if (err == EINTR) continue;
        // Without a deadline a full send buffer is an error rather than a wait.
        if ((err == EAGAIN || err == EWOULDBLOCK) && deadline) {
            err = wait_for(fd_.get(), POLLOUT, *deadline);
            if (err == 0) continue;
        }
        return network_error("write " + peer_ + ": " + errno_text(err));
    }
    return base::Unit{};
}

Status PlainStream::make_blocking() {
    // Setting the flags to 0 clears O_NONBLOCK along with every other status flag.
    if (::fcntl(fd_.get(), F_SETFL, 0) != 0) {
        int err = errno;
        return network_error("fcntl " + peer_ + ": " + errno_text(err));
    }
    return base::Unit{};
}

}  // namespace rdb

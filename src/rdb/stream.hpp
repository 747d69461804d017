#pragma once
// The bytes under one RESP connection. A connection reads and writes a
// Stream and never knows what carries it: a TCP socket, TLS on a TCP
// socket, or either of them inside an SSH channel (whose near end is a local
// socket, see ssh_tunnel.hpp). Every stream has one socket that a
// CancelSignal can shut down to end a blocked read at once.
//
// While the connection opens, reads and writes are given the opening's
// deadline; once it is open they are given none and wait as long as the
// server takes.
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "rdb/error.hpp"
#include "rdb/socket_io.hpp"

namespace rdb {

class Stream {
public:
    virtual ~Stream() = default;

    // Reads what is there (at least one byte) into `room`: the count, or 0
    // once the far side has closed. Failures name the hop and the step.
    virtual Result<std::size_t> read_some(std::span<char> room, const Clock::time_point* deadline) = 0;
    virtual Status write_all(std::string_view bytes, const Clock::time_point* deadline) = 0;
    // Ends the deadlines: reads and writes block from now on.
    virtual Status make_blocking() = 0;
    // Says goodbye where the protocol has a way (TLS close_notify) and closes.
    virtual void close() = 0;
    // The socket to shut down to cancel; -1 once closed.
    virtual int fd() const = 0;
    // Whether the stream took up an earlier TLS session without a full handshake.
    virtual bool resumed() const { return false; }
};

// The bytes as they are, on a connected socket. Messages are
// "read PEER: …" and "write PEER: …", PEER as given.
class PlainStream final : public Stream {
public:
    PlainStream(UniqueFd fd, std::string peer) : fd_(std::move(fd)), peer_(std::move(peer)) {}

    Result<std::size_t> read_some(std::span<char> room, const Clock::time_point* deadline) override;
    Status write_all(std::string_view bytes, const Clock::time_point* deadline) override;
    Status make_blocking() override;
    void close() override { fd_.reset(); }
    int fd() const override { return fd_.get(); }

private:
    UniqueFd fd_;
    std::string peer_;
};

}  // namespace rdb

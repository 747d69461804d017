#pragma once
// One blocking connection to a Redis server, for one command.
//
// Opening resolves the host, tries every address it resolves to (each gets
// 5 seconds to connect), then sends the handshake (AUTH and SELECT) as one
// batch within what is left of 5 seconds since the opening began. After
// that the connection has no time limit: a command that blocks on the server
// keeps its caller waiting, as the user asked for. The socket is closed when
// the connection is destroyed, on every path.
#include <chrono>
#include <span>
#include <string>

#include "rdb/connection_url.hpp"
#include "rdb/error.hpp"
#include "rdb/resp_reader.hpp"

namespace rdb {

inline constexpr std::chrono::milliseconds kOpenLimit{5000};

struct OpenLimits {
    std::chrono::milliseconds connect = kOpenLimit;    // per address tried
    std::chrono::milliseconds handshake = kOpenLimit;  // since the opening began
};

class Connection {
public:
    // Failure descriptions begin with what failed: "connect 127.0.0.1:6379:
    // Connection refused", "Password authentication failed", "Redis server
    // refused to switch database", "Cannot connect to a wildcard address
    // (0.0.0.0 or ::)", "could not resolve to any addresses", …
    static Result<Connection> open(const ConnectionParams& params, OpenLimits limits = {});

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    ~Connection() { close(); }

    // Sends one command and reads its one reply, without a time limit.
    Result<resp::Reply> run(std::span<const std::string> args);
    // Reads one more reply that comes without a command of its own (the
    // messages after SUBSCRIBE, MONITOR's lines), without a time limit.
    Result<resp::Reply> read_next();

    void close();
    // The socket, for a CancelSignal to shut down; -1 once closed.
    int native_handle() const { return fd_; }
    // The address connected to, as "127.0.0.1:6379" or "[::1]:6379".
    const std::string& peer() const { return peer_; }

private:
    Connection(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}

    using Clock = std::chrono::steady_clock;
    Result<resp::Reply> read_reply(const Clock::time_point* deadline);
    Status write_all(std::string_view bytes, const Clock::time_point* deadline);
    Status handshake(const ConnectionParams& params, Clock::time_point deadline);

    int fd_ = -1;
    std::string peer_;
    resp::Reader reader_;
};

}  // namespace rdb

#pragma once
// One blocking connection to a Redis server, for one command.
//
// Opening resolves the host, tries every address it resolves to (each gets
// 5 seconds to connect), then sends the handshake (AUTH and SELECT) as one
// batch within what is left of 5 seconds since the opening began. After
// that the connection has no time limit: a command that blocks on the server
// keeps its caller waiting, as the user asked for. The socket is closed when
// the connection is destroyed, on every path.
//
// The bytes travel on a Stream (stream.hpp): plain TCP, TLS when the
// parameters ask for it, and either of them through an SSH channel when they
// name an SSH server. The 5 seconds cover the whole path: the SSH session
// and channel, the TLS handshake, AUTH and SELECT.
#include <chrono>
#include <span>
#include <string>

#include "rdb/cancel.hpp"
#include "rdb/connection_url.hpp"
#include "rdb/error.hpp"
#include "rdb/resp_reader.hpp"
#include "rdb/ssh_tunnel.hpp"
#include "rdb/stream.hpp"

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
    //
    // A `cancel` signal, when given, also ends the opening at once: from the
    // moment the socket exists until open returns, cancelling it shuts the
    // socket down, so a server that accepts and then never answers the
    // handshake holds a stopped request no longer than it takes to notice.
    static Result<Connection> open(const ConnectionParams& params, OpenLimits limits = {},
                                   CancelSignal* cancel = nullptr);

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
    int native_handle() const { return stream_ ? stream_->fd() : -1; }
    // The address connected to, as "127.0.0.1:6379" or "[::1]:6379"; through
    // SSH the Redis host as given and the SSH server: "redis:6379 via ssh bastion:22".
    const std::string& peer() const { return peer_; }
    // Whether TLS took up a kept session instead of a full handshake.
    bool resumed_tls_session() const { return stream_ && stream_->resumed(); }

private:
    Connection(std::unique_ptr<Stream> stream, std::string peer, bool tls, std::shared_ptr<SshChannel> channel)
        : stream_(std::move(stream)), peer_(std::move(peer)), tls_(tls), channel_(std::move(channel)) {}

    Result<resp::Reply> read_reply(const Clock::time_point* deadline);
    Status handshake(const ConnectionParams& params, Clock::time_point deadline);
    // A stream that failed or ended through an SSH channel: what the
    // channel says happened, when it says anything.
    Error explain(Error error) const;

    std::unique_ptr<Stream> stream_;
    std::string peer_;
    bool tls_ = false;
    bool answered_ = false;  // some reply bytes have come
    std::shared_ptr<SshChannel> channel_;  // through SSH
    resp::Reader reader_;
};

}  // namespace rdb

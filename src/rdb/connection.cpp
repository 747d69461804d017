#include "rdb/connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "rdb/render.hpp"
#include "rdb/resp_writer.hpp"
#include "rdb/ssh_tunnel.hpp"
#include "rdb/text.hpp"
#include "rdb/tls.hpp"

namespace rdb {

namespace {

bool is_wildcard(const std::string& host) {
    in_addr a4;
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return a4.s_addr == INADDR_ANY;
    in6_addr a6;
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&a6);
    return false;
}

// Replaces every occurrence of the password, so a server that echoes it in
// its refusal cannot put it into a message.
std::string without_secret(std::string text, const std::optional<std::string>& secret) {
    if (!secret || secret->empty()) return text;
    for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3))
        text.replace(at, secret->size(), "***");
    return text;
}

// The channel's own account of a stream that failed or ended; a time limit
// that ran out before the channel was open is the SSH hop's.
Error explain_through(const SshChannel& channel, Error error) {
    if (auto failure = channel.failure()) return *failure;
    const bool timed_out = error.description.ends_with(errno_text(ETIMEDOUT)) ||
                           error.description.find("within the time limit") != std::string::npos;
    if (timed_out && !channel.opened())
        return network_error(channel.hop + ": Connection timed out " + channel.waiting_for());
    return error;
}

}  // namespace

Connection::Connection(Connection&& other) noexcept
    : stream_(std::move(other.stream_)), peer_(std::move(other.peer_)), tls_(other.tls_),
      answered_(other.answered_), channel_(std::move(other.channel_)), reader_(std::move(other.reader_)) {}

Error Connection::explain(Error error) const {
    return channel_ ? explain_through(*channel_, std::move(error)) : error;
}

void Connection::close() {
    if (stream_) stream_->close();
    stream_.reset();
    if (channel_) channel_->release();
}

namespace {

// Keeps a socket attached to a cancel signal while the connection opens.
// The signal gets a duplicate of the socket's descriptor, owned here: the
// opening may close its own descriptor on a failure path (inside the TLS
// set-up, say) before this detaches, and the duplicate keeps that number
// from being given to another file meanwhile. Shutting the duplicate down
// shuts the socket down.
class OpeningWatch {
public:
    explicit OpeningWatch(CancelSignal* cancel) : cancel_(cancel) {}
    OpeningWatch(const OpeningWatch&) = delete;
    OpeningWatch& operator=(const OpeningWatch&) = delete;
    ~OpeningWatch() {
        if (attached_) cancel_->detach();
    }
    // False once the signal was cancelled: nothing was attached.
    bool watch(int fd) {
        if (!cancel_) return true;
        if (cancel_->cancelled()) return false;
        copy_ = UniqueFd(::dup(fd));
        if (copy_.get() < 0) return true;  // no descriptor to spare: the opening's own limit still holds
        attached_ = cancel_->attach(copy_.get());
        return attached_;
    }
    // The failure of an opening the signal ended: its own reason.
    Error explain(Error failure) const {
        if (cancel_ && cancel_->cancelled()) return refusal(cancel_->reason());
        return failure;
    }

private:
    CancelSignal* cancel_;
    UniqueFd copy_;  // closed only after the destructor has detached it
    bool attached_ = false;
};

}  // namespace

Result<Connection> Connection::open(const ConnectionParams& params, OpenLimits limits, CancelSignal* cancel) {
    const auto start = Clock::now();
    if (is_wildcard(params.host))
        return refusal("Cannot connect to a wildcard address (0.0.0.0 or ::)");
    const auto deadline = start + limits.handshake;

    // Certificates and keys are read before anything goes out: bad text
    // fails without network traffic.
    std::optional<TlsSetup> tls;
    if (params.tls) {
        auto setup = prepare_tls(*params.tls);
        if (!setup) return setup.error();
        tls.emplace(std::move(*setup));
    }

    UniqueFd fd;
    std::string peer;
    std::string route = "direct";
    std::string hop = host_port_text(params.host, params.port);
    std::shared_ptr<SshChannel> channel;
    if (params.ssh) {
        // Returns at once: what is written now goes out as the channel opens.
        auto end = open_ssh_channel(*params.ssh, params.host, params.port, limits.connect, deadline);
        channel = end.channel;
        if (end.near.get() < 0) return *channel->failure();
        fd = std::move(end.near);
        const std::string via = " via ssh " + host_port_text(params.ssh->host, params.ssh->port);
        hop += via;
        peer = hop;
        route = "ssh " + params.ssh->username + "@" + host_port_text(params.ssh->host, params.ssh->port);
    } else {
        auto sock = connect_tcp(params.host, params.port, limits.connect);
        if (!sock) return sock.error().error;
        fd = std::move(sock->fd);
        peer = std::move(sock->peer);
    }
    OpeningWatch watch(cancel);
    if (!watch.watch(fd.get())) return refusal(cancel->reason());
    if (Clock::now() >= deadline) return network_error("Connection timed out");

    std::unique_ptr<Stream> stream;
    if (tls) {
        auto secured = start_tls(std::move(*tls), std::move(fd), hop, params.host, params.port, route, deadline);
        if (!secured) return watch.explain(channel ? explain_through(*channel, secured.error()) : secured.error());
        stream = std::move(*secured);
    } else {
        stream = std::make_unique<PlainStream>(std::move(fd), peer);
    }

    Connection conn(std::move(stream), std::move(peer), params.tls.has_value(), std::move(channel));
    if (auto s = conn.handshake(params, deadline); !s) return watch.explain(s.error());

    // From here on the connection waits as long as the server takes.
    if (auto s = conn.stream_->make_blocking(); !s) return s.error();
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

    if (auto s = stream_->write_all(batch, &deadline); !s) return explain(s.error());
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

Result<resp::Reply> Connection::read_reply(const Clock::time_point* deadline) {
    resp::Reply reply;
    for (;;) {
        switch (reader_.next(reply)) {
            case resp::ReadStatus::Reply: return reply;
            case resp::ReadStatus::Error: return network_error("read " + peer_ + ": " + reader_.error());
            case resp::ReadStatus::NeedMore: break;
        }
        // Small replies get a small buffer (no mmap for one PONG); a large
        // reply asks for as much again as it already holds, so it arrives in
        // a few dozen reads.
        std::span<char> room = reader_.prepare(std::max<std::size_t>(16 * 1024, reader_.buffered()));
        auto n = stream_->read_some(room, deadline);
        if (!n) {
            if (channel_) return explain(n.error());
            // A TLS port drops a plain hello with a reset before any reply.
            if (!answered_ && !tls_ && n.error().description.ends_with(errno_text(ECONNRESET)))
                return network_error(n.error().description + " (a TLS port? turn TLS on for this connection)");
            return n.error();
        }
        if (*n == 0) return explain(network_error("read " + peer_ + ": connection closed by the server"));
        // A TLS record (an alert, a handshake) where a reply should start:
        // the port speaks TLS and this connection does not.
        if (!answered_ && !tls_ && (room[0] == 0x15 || room[0] == 0x16))
            return network_error("read " + peer_ + ": the server answered in TLS: turn TLS on for this connection");
        answered_ = true;
        reader_.commit(*n);
    }
}

Result<resp::Reply> Connection::run(std::span<const std::string> args) {
    if (!stream_ || stream_->fd() < 0) return network_error("the connection is closed");
    std::string request;
    resp::append_command(request, args);
    if (auto s = stream_->write_all(request, nullptr); !s) return explain(s.error());
    return read_reply(nullptr);
}

Result<resp::Reply> Connection::read_next() {
    if (!stream_ || stream_->fd() < 0) return network_error("the connection is closed");
    return read_reply(nullptr);
}

}  // namespace rdb

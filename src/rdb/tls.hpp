#pragma once
// TLS to a Redis server, with OpenSSL: TLS 1.2 or later, the certificate
// chain and the server's name verified unless the options say not to.
//
// Each request still opens a connection of its own, so the cost that
// matters is the handshake. The last session a server gave (a TLS 1.3
// ticket, or a TLS 1.2 session) is kept per server and offered on the next
// connection, which then resumes without a full handshake. A kept session is
// only offered to a connection with the same authorities, verify setting,
// client certificate, route and name, since resuming skips verification.
//
// The contexts (authorities loaded once) are kept too; a client certificate
// and its key are read per connection and freed with it, so the key does
// not stay in memory between requests.
#include <memory>
#include <string>

#include "rdb/connection_info.hpp"
#include "rdb/error.hpp"
#include "rdb/socket_io.hpp"
#include "rdb/stream.hpp"

namespace rdb {

// What a TLS connection needs before any byte is sent: reading the
// authorities, the client certificate and the key from their PEM text first
// lets bad text fail without network traffic ("tls: the client key is
// encrypted: give its passphrase", …).
class TlsSetup {
public:
    struct State;
    explicit TlsSetup(std::unique_ptr<State> state);
    TlsSetup(TlsSetup&&) noexcept;
    TlsSetup& operator=(TlsSetup&&) noexcept;
    ~TlsSetup();

    std::unique_ptr<State> state;
};

Result<TlsSetup> prepare_tls(const TlsOptions& options);

// The handshake on a connected socket, by `deadline`. `hop` names the server
// in messages ("localhost:6380", "redis:6380 via ssh bastion:22"); `host` is
// the Redis host as given: the name sent and verified unless the options
// name another; `route` says how the socket reaches it (sessions are kept
// per route and server). Failures: "tls HOP: certificate not trusted
// (subject …, issuer …)", "tls HOP: the certificate does not name …",
// "tls HOP: the certificate has expired (…)", "tls HOP: the server does not
// answer in TLS (is it a plain TCP port?)", …
Result<std::unique_ptr<Stream>> start_tls(TlsSetup setup, UniqueFd fd, const std::string& hop,
                                          const std::string& host, std::uint16_t port, const std::string& route,
                                          Clock::time_point deadline);

// Drops every kept session, so the next connections make full handshakes.
void forget_tls_sessions();

}  // namespace rdb

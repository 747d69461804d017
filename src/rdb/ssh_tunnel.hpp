#pragma once
// Reaching a Redis server through an SSH server, with libssh.
//
// One SSH session is kept per SSH server, user and credentials, and every
// request opens a direct-tcpip channel of its own on it, so the Redis side
// still sees one connection per request while a request after the first
// pays for a channel instead of a key exchange and an authentication. A
// session belongs to one thread that moves the bytes of all its channels;
// each channel reaches its request as the near end of a local socket pair,
// so the connection above it (plain RESP or TLS) reads a socket like any
// other, and a CancelSignal shuts it down like any other. Sessions are
// opened on first use, reopened when they have died, and closed after a few
// idle minutes and at exit. transports.md tells the whole story.
//
// Host keys are checked against the program's own known-hosts file
// (OpenSSH format) in its config folder; a key is only added there by
// `trust_ssh_host`, that is by the user's yes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "rdb/connection_url.hpp"
#include "rdb/error.hpp"
#include "rdb/socket_io.hpp"

namespace rdb {

// $XDG_CONFIG_HOME/org.keyvale.app/known_hosts
std::filesystem::path known_hosts_path();

// A channel to host:port (as the SSH server sees them) through the kept
// session of `ssh`, opening or reopening the session as needed, all by
// `deadline`; each address of the SSH server gets `connect_limit` to
// connect. The result is the near end of the channel: a non-blocking local
// socket. Failures name the SSH hop as given:
//   ssh HOST:PORT: connection refused
//   ssh HOST:PORT: the host key is not known yet (KEYTYPE SHA256:FP); trust it to connect
//   ssh HOST:PORT: the host key has changed: known KEYTYPE SHA256:OLD, the server now
//       shows KEYTYPE SHA256:NEW; not connecting
//   ssh HOST:PORT: authentication failed (the server accepts: publickey)
//   ssh HOST:PORT: the SSH server refused a channel to REDIS:PORT (Connection refused)
Result<UniqueFd> open_ssh_channel(const SshTarget& ssh, const std::string& host, std::uint16_t port,
                                  std::chrono::milliseconds connect_limit, Clock::time_point deadline);

// Connects to the SSH server host:port (port text, empty for 22) and adds its
// host key to the known-hosts file, but only when the key it shows now has
// `fingerprint` ("SHA256:…"). A key already recorded for the host is
// never replaced. Nothing is authenticated. Fails with a text that says why.
Status trust_ssh_host(const std::string& host, const std::string& port, const std::string& fingerprint,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// Ends every kept session (at exit): their channels close and the
// requests still reading them see the end of the stream.
void close_ssh_sessions();

// For tests: the sessions alive now, and how long one is kept without channels.
std::size_t ssh_session_count();
void set_ssh_idle_limit(std::chrono::milliseconds limit);

}  // namespace rdb

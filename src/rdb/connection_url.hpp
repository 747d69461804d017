#pragma once
// Connection parameters and the connection URL they travel in.
//
// A node becomes "redis://USER:PASSWORD@HOST:PORT/DB?timeout=3s" with the
// user name and password percent-encoded, and that URL is read back into the
// parameters. Keeping the URL step means every node is judged by one set of
// rules: an empty host or a bad port does not parse, a database that is not
// an integer is refused. No message ever repeats the URL: it holds the
// password.
//
// A node with TLS gets the scheme "rediss"; the TLS and SSH options travel
// beside the URL, since a URL has no room for certificates and keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rdb/connection_info.hpp"
#include "rdb/error.hpp"

namespace rdb {

// The SSH server a connection goes through, checked (no network traffic).
struct SshTarget {
    std::string host;  // an IPv6 literal without its brackets
    std::uint16_t port = 22;
    std::string username;  // never empty
    std::string password;  // secrets: empty when not given; at least one
    std::string key;       // of password and key is given
    std::string passphrase;
};

struct ConnectionParams {
    std::string host;  // an IPv6 literal without its brackets
    std::uint16_t port = 6379;
    std::int64_t db = 0;
    std::optional<std::string> username;  // never empty when set
    std::optional<std::string> password;  // never empty when set
    std::optional<TlsOptions> tls;        // TLS to the server ("rediss")
    std::optional<SshTarget> ssh;         // through this SSH server; else direct
};

// An SSH host (brackets around an IPv6 address allowed) and port text
// (empty: 22), checked: "ssh: the SSH host is empty", "ssh: the SSH port is
// not a port number". The credentials stay empty.
Result<SshTarget> ssh_host_and_port(std::string_view host, std::string_view port);

// "127.0.0.1:6379", "[::1]:22": a host and port as messages name them.
std::string host_port_text(std::string_view host, std::uint16_t port);

// RFC 3986 user information: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string percent_encode_userinfo(std::string_view text);

// The URL of a node, written as described above. A missing port is written
// 6379 and a missing database 0; host, port and database go in unchanged.
std::string build_connection_url(const ConnectionInfo& node);

// Refusals: "Redis URL did not parse" and "Invalid database number". The
// scheme "rediss" gives `tls` its defaults.
Result<ConnectionParams> parse_connection_url(std::string_view url);

// The parameters of a request, from node 0: refuses the cluster flag
// ("cluster mode not support yet") before looking at the nodes, and an
// empty node list, then reads the URL, then checks the SSH options. No
// network traffic.
Result<ConnectionParams> connection_params(const ConnectionImpl& impl);

// The parameters of one node on its own (no cluster flag, no node list).
Result<ConnectionParams> node_params(const ConnectionInfo& node);

// Node `index`'s address with everything else from node 0: its
// authentication, database, TLS and SSH. How the seed nodes of a cluster and
// the sentinels of a watched master are reached; `default_port` stands in
// for an empty port (a sentinel listens on 26379). Refusals name the node.
Result<ConnectionParams> member_params(const ConnectionImpl& impl, std::size_t index,
                                       std::optional<std::string> default_port = std::nullopt);

}  // namespace rdb

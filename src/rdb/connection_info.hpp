#pragma once
// The connection description a request carries: a ConnectionImpl with its
// nodes, read from the JSON the page sends.
//
// Reading is strict: member names match exactly, a required member must be
// there, and every member must have its JSON type (a port given as the number
// 6379 is refused, not converted). Either record may also come as a JSON
// array of its values in declaration order. Messages never quote a value:
// a mistyped password must not come back in an error text.
//
// A node in object form may also carry `tls` (TLS to the server) and `ssh`
// (an SSH tunnel to reach it); null or absent means plain TCP and a direct
// connection. The array form has no room for them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_args.hpp"
#include "base/result.hpp"

namespace rdb {

// TLS to the Redis server. Empty texts mean: the system's authorities
// (`ca`), no client certificate (`cert`, `key`), an unencrypted key
// (`passphrase`), the host's own name (`servername`).
struct TlsOptions {
    std::string ca;          // PEM certificates of the authorities to trust
    std::string cert;        // PEM client certificate (and its chain)
    std::string key;         // PEM private key of `cert`; a secret
    std::string passphrase;  // of an encrypted `key`; a secret
    std::string servername;  // the name sent (SNI) and verified
    bool verify = true;      // check the certificate chain and the name
};

// The SSH server the connection goes through; the Redis host and port are
// then as the SSH server sees them.
struct SshOptions {
    std::string host;
    std::optional<std::string> port;  // decimal text; "22" when null, absent or empty
    std::string username;
    std::string password;    // a secret
    std::string key;         // private key, OpenSSH or PEM text; a secret
    std::string passphrase;  // of an encrypted `key`; a secret
};

struct ConnectionInfo {
    std::string host;
    std::optional<std::string> port;
    std::optional<std::string> db;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<TlsOptions> tls;
    std::optional<SshOptions> ssh;
};

// A master watched by sentinels: the nodes are then the sentinels, and the
// master they name is reached with node 0's authentication, database, TLS
// and SSH.
struct SentinelOptions {
    std::string master;    // the name the sentinels know the master by; never empty
    std::string username;  // the sentinels' own authentication; empty: none
    std::string password;  // a secret
};

struct ConnectionImpl {
    std::optional<std::uint64_t> id;
    std::string name;
    std::vector<ConnectionInfo> node;
    std::optional<bool> cluster;
    std::optional<SentinelOptions> sentinel;  // object form only, like `tls` and `ssh`
};

// The failure text describes the problem and where it is, e.g.
// "node[0].port: invalid type: integer, expected a string or null".
base::Result<ConnectionImpl> read_connection_impl(const base::Json& j);

}  // namespace rdb

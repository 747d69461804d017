#pragma once
// Connection parameters and the connection URL they travel in.
//
// A node becomes "redis://USER:PASSWORD@HOST:PORT/DB?timeout=3s" with the
// user name and password percent-encoded, and that URL is read back into the
// parameters. Keeping the URL step means every node is judged by one set of
// rules: an empty host or a bad port does not parse, a database that is not
// an integer is refused. No message ever repeats the URL: it holds the
// password.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rdb/connection_info.hpp"
#include "rdb/error.hpp"

namespace rdb {

struct ConnectionParams {
    std::string host;  // an IPv6 literal without its brackets
    std::uint16_t port = 6379;
    std::int64_t db = 0;
    std::optional<std::string> username;  // never empty when set
    std::optional<std::string> password;  // never empty when set
};

// RFC 3986 user information: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string percent_encode_userinfo(std::string_view text);

// The URL of a node, written as described above. A missing port is written
// 6379 and a missing database 0; host, port and database go in unchanged.
std::string build_connection_url(const ConnectionInfo& node);

// Refusals: "Redis URL did not parse" and "Invalid database number".
Result<ConnectionParams> parse_connection_url(std::string_view url);

// The parameters of a request, from node 0: refuses the cluster flag
// ("cluster mode not support yet") before looking at the nodes, and an
// empty node list. No network traffic.
Result<ConnectionParams> connection_params(const ConnectionImpl& impl);

}  // namespace rdb

#pragma once
// The connection description a request carries: a ConnectionImpl with its
// nodes, read from the JSON the page sends.
//
// Reading is strict: member names match exactly, a required member must be
// there, and every member must have its JSON type (a port given as the number
// 6379 is refused, not converted). Either record may also come as a JSON
// array of its values in declaration order. Messages never quote a value:
// a mistyped password must not come back in an error text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_args.hpp"
#include "base/result.hpp"

namespace rdb {

struct ConnectionInfo {
    std::string host;
    std::optional<std::string> port;
    std::optional<std::string> db;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

struct ConnectionImpl {
    std::optional<std::uint64_t> id;
    std::string name;
    std::vector<ConnectionInfo> node;
    std::optional<bool> cluster;
};

// The failure text describes the problem and where it is, e.g.
// "node[0].port: invalid type: integer, expected a string or null".
base::Result<ConnectionImpl> read_connection_impl(const base::Json& j);

}  // namespace rdb

#pragma once
// Errors of the request service. A failure carries the text a user reads and
// the kind of thing that failed: failures that come from the network, the
// server or the conversion of a reply are reported together with their cause,
// while refusals of our own (bad parameters, a wildcard host, a rejected
// handshake, unreadable command data) stand alone.
#include <string>
#include <utility>
#include <variant>

#include "base/result.hpp"

namespace rdb {

enum class ErrorKind {
    Refusal,     // parameters, wildcard host, empty resolution, handshake, command data
    Network,     // resolution, connecting, reading, writing, time limits, protocol
    Server,      // an error reply
    Conversion,  // a reply that has no text form
};

struct Error {
    ErrorKind kind = ErrorKind::Refusal;
    std::string description;
    // Nothing was sent to the server: the same request may be tried once
    // more afresh (a kept SSH session that had died).
    bool fresh_retry = false;
    // The connection could not be opened, so the command never left: another
    // server (a new master after a failover) may be asked instead.
    bool unsent = false;

    bool has_cause() const { return kind != ErrorKind::Refusal; }
};

inline Error refusal(std::string text) { return Error{ErrorKind::Refusal, std::move(text)}; }
inline Error network_error(std::string text) { return Error{ErrorKind::Network, std::move(text)}; }

// Value or Error; move-only values (a connection, a reply) are fine.
template <typename T>
using Result = base::Result<T, Error>;

// Success that carries nothing.
using Status = Result<base::Unit>;

}  // namespace rdb

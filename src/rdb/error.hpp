#pragma once
// Errors of the request service. A failure carries the text a user reads and
// the kind of thing that failed: failures that come from the network, the
// server or the conversion of a reply are reported together with their cause,
// while refusals of our own (bad parameters, a wildcard host, a rejected
// handshake, unreadable command data) stand alone.
#include <string>
#include <utility>
#include <variant>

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

    bool has_cause() const { return kind != ErrorKind::Refusal; }
};

inline Error refusal(std::string text) { return Error{ErrorKind::Refusal, std::move(text)}; }
inline Error network_error(std::string text) { return Error{ErrorKind::Network, std::move(text)}; }

// Value or Error; move-only values (a connection, a reply) are fine.
template <typename T>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// Success that carries nothing.
struct Done {};
using Status = Result<Done>;

}  // namespace rdb

#pragma once
// The value-or-error type of every module boundary.
//
// `Result<T>` carries a value or a failure text a user can act on; a layer
// that needs a richer error (the request service tells network failures from
// server replies) names its own error type: `Result<T, rdb::Error>`.
//
//   Result<int> parse(std::string_view s) {
//       if (s.empty()) return fail("empty number");
//       return 42;
//   }
//
// A text error is made with `fail(text)` so that `Result<std::string>` can
// tell a value from an error; any other error type converts by itself.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// The error side of a Result, when it has to be told apart from the value.
template <typename E>
struct Failure {
    E error;
};

inline Failure<std::string> fail(std::string text) { return Failure<std::string>{std::move(text)}; }

template <typename T, typename E = std::string>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure<E> f) : v_(std::in_place_index<1>, std::move(f.error)) {}
    // An error of its own type needs no wrapper, unless it could be a value.
    template <typename U = E>
        requires(std::is_same_v<U, E> && !std::is_convertible_v<U, T>)
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

// Success that carries nothing.
struct Unit {};
using Status = Result<Unit>;
inline Status ok() { return Status(Unit{}); }

}  // namespace base

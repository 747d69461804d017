#include "api/request.hpp"

#include <string>
#include <vector>

#include "base/big_buffer.hpp"
#include "rdb/cluster.hpp"
#include "rdb/commands.hpp"
#include "rdb/exact.hpp"
#include "rdb/render.hpp"
#include "rdb/sentinel.hpp"

namespace api {

namespace {

constexpr std::string_view kCommand = "request";

std::string failed(const rdb::Error& error) { return reply_json_text(failure(error)); }

// How a route's one command runs: the opening limits, and the signal that
// may end its wait.
struct How {
    rdb::OpenLimits limits;
    rdb::CancelSignal* cancel;
    std::size_t max_envelope;
};

// An envelope larger than a page can take in would break the page's
// connection (or its string limit) instead of answering: it is refused.
std::string too_large(std::size_t size, const How& how) {
    return failed(rdb::refusal("the reply is too large for the page: its text takes " + std::to_string(size) +
                               " bytes, more than the " + std::to_string(how.max_envelope) +
                               " a page can receive; read it in parts (GETRANGE, LRANGE, HSCAN, …)"));
}

// A success envelope, measured before it is written: `write` runs once into
// a byte counter and, when the page can take that much, once more into a
// string reserved to exactly that size. A 200 MB value of NUL bytes (six
// bytes of text each) is thus refused at the cost of one scan, never built,
// and an accepted envelope is never grown by reallocation.
template <typename Write>
std::string measured_envelope(const Write& write, const How& how) {
    rdb::ByteCount size;
    write(size);
    if (size.size() > how.max_envelope) return too_large(size.size(), how);
    std::string out;
    base::reserve_for_writing(out, size.size());
    write(out);
    return out;
}

// The steps every route shares once its command is read: the connection's
// parameters, the one command, and a reply holding an error refused whole
// (nothing of it is shown, not even its good parts). `answer` makes the
// envelope of a good reply.
//
// `cluster_ok` marks the routes that serve a cluster ("/exact"); the others
// refuse the flag before looking at the nodes.
template <typename Answer>
std::string run_route(const rdb::ConnectionImpl& connection, const rdb::Result<std::vector<std::string>>& command,
                      const How& how, Answer answer, bool cluster_ok = false) {
    if (!command) return failed(command.error());
    auto reply = [&]() -> rdb::Result<resp::Reply> {
        if (cluster_ok && connection.cluster.value_or(false))
            return rdb::run_cluster_command(connection, *command, how.limits, how.cancel);
        auto params = rdb::connection_params(connection);
        if (!params) return params.error();
        return rdb::run_described(connection, *params, *command, how.limits, how.cancel);
    }();
    if (!reply) return failed(reply.error());
    if (auto error = rdb::first_error(*reply)) return failed(rdb::Error{rdb::ErrorKind::Server, std::move(*error)});
    return answer(*reply);
}

std::string cmd_route(const rdb::ConnectionImpl& connection, std::string_view data, const How& how) {
    return run_route(connection, rdb::parse_command_data(data), how, [&](const resp::Reply& reply) {
        return measured_envelope([&](auto& out) { append_rendered_envelope(out, reply); }, how);
    });
}

// The same request as "/cmd", with every argument and reply element carried
// as its exact bytes; the reply's JSON form stands as the envelope's `data`.
std::string exact_route(const rdb::ConnectionImpl& connection, std::string_view data, const How& how) {
    return run_route(connection, rdb::parse_exact_command(data), how, [&](const resp::Reply& reply) {
        return measured_envelope([&](auto& out) { append_exact_envelope(out, reply); }, how);
    }, true);
}

// The exact route for a terminal: the reply in the console's form, whose
// errors are part of the reply (a console prints them), and with RESP3 when
// the console asked for it.
std::string console_route(const rdb::ConnectionImpl& connection, std::string_view data, const How& how) {
    auto command = rdb::parse_console_command(data);
    if (!command) return failed(command.error());
    static const std::vector<std::vector<std::string>> kHello3{{"HELLO", "3"}};
    std::span<const std::vector<std::string>> preludes;
    if (command->protocol == 3) preludes = kHello3;
    auto reply = [&]() -> rdb::Result<resp::Reply> {
        if (connection.cluster.value_or(false))
            return rdb::run_cluster_command(connection, command->args, how.limits, how.cancel, preludes);
        auto params = rdb::connection_params(connection);
        if (!params) return params.error();
        return rdb::run_described(connection, *params, command->args, how.limits, how.cancel, preludes);
    }();
    if (!reply) return failed(reply.error());
    return measured_envelope([&](auto& out) { append_console_envelope(out, *reply); }, how);
}

std::string text_route(const rdb::ConnectionImpl& connection, bool info, std::string_view data,
                       const How& how) {
    auto command = info ? rdb::info_command(data) : rdb::status_command();
    return run_route(connection, command, how, [&](const resp::Reply& reply) {
        if (auto checked = rdb::check_reply_text(reply); !checked) return failed(checked.error());
        return measured_envelope([&](auto& out) { append_text_envelope(out, reply); }, how);
    });
}

}  // namespace

std::string serve_request(std::string_view path, const rdb::ConnectionImpl& connection, std::string_view data,
                          rdb::OpenLimits limits, rdb::CancelSignal* cancel, std::size_t max_envelope) {
    const How how{limits, cancel, max_envelope};
    if (path == "/cmd") return cmd_route(connection, data, how);
    if (path == "/exact") return exact_route(connection, data, how);
    if (path == "/console") return console_route(connection, data, how);
    if (path == "/info") return text_route(connection, true, data, how);
    if (path == "/status") return text_route(connection, false, data, how);
    // A path that is not UTF-8 cannot be echoed: the fixed fallback text answers.
    return reply_json_text(route_not_found(std::string(path)));
}

base::Result<base::Json> request_command(const base::Json& args, rdb::CancelSignal* cancel) {
    auto path = base::arg_string(args, kCommand, "path");
    if (!path) return base::fail(path.error());

    const base::Json* info = base::find_member(args, "connectionInfo");
    if (!info || !(info->is_object() || info->is_array()))
        return base::argument_error(kCommand, "connectionInfo", "an object");
    auto connection = rdb::read_connection_impl(*info);
    if (!connection)
        return base::fail("invalid args `connectionInfo` for command `request`: " + connection.error());

    auto data = base::arg_string(args, kCommand, "data");
    if (!data) return base::fail(data.error());

    // The envelope moves into the value: its text is never copied on the way.
    return base::Json(serve_request(*path, *connection, *data, {}, cancel));
}

}  // namespace api

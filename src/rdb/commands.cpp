/*
 * Turns "/cmd" data into command arguments, builds the INFO and PING commands, and runs one
 * command on a connection of its own. run_command wraps its single prelude into the list that
 * run_command_after takes. run_command_after calls run_once, and calls it a second time only when
 * the first failure is marked fresh_retry and some of the handshake limit is left. run_once opens
 * the connection, attaches it to the cancel signal, runs the preludes and then the command, and
 * detaches before the connection closes.
 */
#include "rdb/commands.hpp"

#include <nlohmann/json.hpp>

#include "rdb/render.hpp"

namespace rdb {

namespace {

// The JSON reader's message without its exception tag, and without the
// "last read" excerpt: that would repeat part of the user's command, which
// may hold a secret.
std::string json_message(const nlohmann::json::exception& e) {
    std::string text = e.what();
    // Only a leading "[tag] " is cut; text that starts with "[" but has no "] " is kept whole.
    if (text.size() > 1 && text[0] == '[') {
        if (std::size_t close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
    }
    if (std::size_t at = text.find("; last read: '"); at != std::string::npos) {
        // `stop` is the quote that ends the excerpt, so "…; last read: 'x'; expected y" becomes
        // "…; expected y". With no "'; expected" after it, the rest of the text is dropped.
        std::size_t stop = text.find("'; expected", at);
        text.erase(at, stop == std::string::npos ? std::string::npos : stop + 1 - at);
    }
    return text;
}

}  // namespace

Result<std::vector<std::string>> parse_command_data(std::string_view data) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(data.begin(), data.end());
    } catch (const nlohmann::json::exception& e) {
        return refusal(json_message(e));
    }
    // A top-level object, number or string is refused here, e.g. "{}" gives "invalid type: object,
    // expected a sequence of strings".
    if (!parsed.is_array())
        return refusal(std::string("invalid type: ") + parsed.type_name() + ", expected a sequence of strings");
    std::vector<std::string> args;
    args.reserve(parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        auto& v = parsed[i];
        if (!v.is_string())
            return refusal(std::string("invalid type: ") + v.type_name() + " at index " +
                           std::to_string(i) + ", expected a string");
        // The text is moved out of `parsed`, which is not used again.
        args.push_back(std::move(v.get_ref<std::string&>()));
    }
    // Checked after the loop, so "[]" lands here while "[1]" fails first at index 0.
    if (args.empty()) return refusal("empty command: the array names no command");
    return args;
}

std::vector<std::string> info_command(std::string_view section) {
    std::vector<std::string> args{"INFO"};
    if (!section.empty()) args.emplace_back(section);
    return args;
}

std::vector<std::string> status_command() { return {"PING"}; }

namespace {

Result<resp::Reply> run_once(const ConnectionParams& params, std::span<const std::string> args, OpenLimits limits,
                             CancelSignal* cancel, std::span<const std::vector<std::string>> preludes) {
    // Nothing is opened once the signal has already fired.
    if (cancel && cancel->cancelled()) return refusal(cancel->reason());
    auto conn = Connection::open(params, limits, cancel);
    if (!conn) {
        Error error = conn.error();
        // The opening failed, so the command never went out; callers can read this from `unsent`.
        error.unsent = true;
        return error;
    }
    if (cancel && !cancel->attach(conn->native_handle())) return refusal(cancel->reason());
    auto reply = [&]() -> Result<resp::Reply> {
        for (const auto& prelude : preludes) {
            auto first = conn->run(prelude);
            // A transport failure or an error reply from a prelude stands as the result, and later
            // preludes and the command are not sent.
            if (!first || first_error(*first)) return first;
        }
        return conn->run(args);
    }();
    if (!cancel) return reply;  // the connection closes as `conn` goes out of scope
    cancel->detach();  // before `conn` closes its socket
    // A failure while cancelled is reported with the signal's reason, not the broken read.
    if (!reply && cancel->cancelled()) return refusal(cancel->reason());
    return reply;
}

}  // namespace

Result<resp::Reply> run_command_after(const ConnectionParams& params, std::span<const std::vector<std::string>> preludes,
                                      std::span<const std::string> args, OpenLimits limits, CancelSignal* cancel) {
    const auto start = Clock::now();
    auto reply = run_once(params, args, limits, cancel, preludes);
    // A kept SSH session found dead before anything reached Redis: once more
    // on a fresh one, within what is left of the opening's time.
    if (!reply && reply.error().fresh_retry) {
        // With a 5000 ms handshake limit and 1200 ms used, the retry gets 3800 ms. At 5000 ms or
        // more used, the first error is returned. The per-address connect limit is not reduced.
        auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (used < limits.handshake) {
            limits.handshake -= used;
            return run_once(params, args, limits, cancel, preludes);
        }
    }
    return reply;
}

Result<resp::Reply> run_command(const ConnectionParams& params, std::span<const std::string> args,
                                OpenLimits limits, CancelSignal* cancel, std::span<const std::string> prelude) {
    std::vector<std::vector<std::string>> preludes;
    // An empty prelude becomes an empty list, so only the command runs.
    if (!prelude.empty()) preludes.emplace_back(prelude.begin(), prelude.end());
    return run_command_after(params, preludes, args, limits, cancel);
}

}  // namespace rdb

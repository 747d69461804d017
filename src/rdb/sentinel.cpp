/*
 * Finds the current master of a sentinel-watched Redis and runs commands on it. sentinel_master
 * asks the sentinels listed in the description's nodes, one after another, for the master's
 * address, and keeps the first usable answer in a process-wide cache for kSentinelAnswerKept.
 * run_described builds on it: after a failure to reach the master or a READONLY error it asks
 * again with fresh set and runs the command once more. forget_sentinel_answers empties the cache.
 */
#include "rdb/sentinel.hpp"

#include <charconv>

#include "rdb/commands.hpp"
#include "rdb/connection_url.hpp"
#include "rdb/kept_by_key.hpp"
#include "rdb/render.hpp"

namespace rdb {

namespace {

// until is the moment the cached answer expires; read_answer leaves it empty and sentinel_master
// stamps it before caching.
struct Answer {
    std::string host;
    std::uint16_t port = 0;
    Clock::time_point until;
};

// Allocated once and never destroyed, shared by every caller in the process.
KeptByKey<Answer>& cache() {
    static auto* c = new KeptByKey<Answer>;
    return *c;
}

// Which master of which sentinels: the answer does not depend on anyone's
// password, so none is part of the key.
std::string answer_key(const ConnectionImpl& impl) {
    // Master "m" with nodes a:26379 and b (no port) gives "m\na:26379\nb:". Node 0 must exist, as
    // front() below also assumes.
    std::string key = impl.sentinel->master;
    for (const auto& node : impl.node) {
        key += '\n';
        key += node.host;
        key += ':';
        key += node.port.value_or("");
    }
    if (impl.node.front().ssh) key += "\nssh " + impl.node.front().ssh->host;
    return key;
}

// The sentinel at node `index`: its address (26379 when no port is given),
// node 0's TLS and SSH, and the sentinels' own user and password.
Result<ConnectionParams> sentinel_params(const ConnectionImpl& impl, std::size_t index) {
    // Node 0's Redis user, password and database are cleared so member_params does not put them
    // into the sentinel's parameters; the sentinels' own credentials are set afterwards.
    ConnectionImpl bare;
    bare.node = impl.node;
    bare.node.front().username.reset();
    bare.node.front().password.reset();
    bare.node.front().db.reset();
    auto params = member_params(bare, index, "26379");
    if (!params) return params.error();
    if (!impl.sentinel->username.empty()) params->username = impl.sentinel->username;
    if (!impl.sentinel->password.empty()) params->password = impl.sentinel->password;
    return params;
}

std::optional<Answer> read_answer(const resp::Reply& r) {
    // An address is an array of exactly two nodes. Because nodes are stored depth-first, r[1] and
    // r[2] are its two children once r[1] is checked to be a string.
    if (r.empty() || r.root().kind != resp::Kind::Array || r.root().children() != 2) return std::nullopt;
    const auto& host = r[1];
    const auto& port = r[2];
    auto text = [](resp::Kind k) { return k == resp::Kind::BulkString || k == resp::Kind::SimpleString; };
    if (!text(host.kind) || !text(port.kind)) return std::nullopt;
    std::string_view digits = r.text(port);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be digits of a port in 1..65535: "6379" gives 6379, while "6379x", "0"
    // and "70000" give no answer.
    if (ec != std::errc() || p != digits.data() + digits.size() || value == 0 || value > 65535) return std::nullopt;
    return Answer{std::string(r.text(host)), static_cast<std::uint16_t>(value), {}};
}

}  // namespace

void forget_sentinel_answers() { cache().clear(); }

Result<ConnectionParams> sentinel_master(const ConnectionImpl& impl, const ConnectionParams& base, OpenLimits limits,
                                         CancelSignal* cancel, bool fresh) {
    const std::string key = answer_key(impl);
    // fresh skips the cache; a cached answer past its until is treated as absent too.
    std::optional<Answer> answer = fresh ? std::nullopt : cache().get(key);
    if (answer && Clock::now() >= answer->until) answer.reset();
    if (!answer) {
        const std::vector<std::string> ask{"SENTINEL", "GET-MASTER-ADDR-BY-NAME", impl.sentinel->master};
        std::string failures;
        // Sentinels are asked in node order and the loop stops at the first usable answer; each
        // refusal adds a line naming that sentinel and why.
        for (std::size_t i = 0; i < impl.node.size() && !answer; ++i) {
            if (cancel && cancel->cancelled()) return refusal(cancel->reason());
            auto params = sentinel_params(impl, i);
            if (!params) return params.error();
            auto reply = run_command(*params, ask, limits, cancel);
            std::string why;
            if (!reply) why = reply.error().description;
            else if (auto error = first_error(*reply)) why = *error;
            else if (reply->root().kind == resp::Kind::Nil) why = "it knows no master of that name";
            else if (!(answer = read_answer(*reply))) why = "its answer is not an address";
            if (!answer) failures += "\n" + host_port_text(params->host, params->port) + ": " + why;
        }
        if (!answer)
            return network_error("no sentinel named the address of the master `" + impl.sentinel->master + "`:" +
                                 failures);
        // Only a usable answer is cached; when every sentinel fails nothing is stored, so the next
        // call asks them all again.
        answer->until = Clock::now() + kSentinelAnswerKept;
        cache().put(key, *answer);
    }
    // Everything but host and port, credentials included, comes from base.
    ConnectionParams master = base;
    master.host = answer->host;
    master.port = answer->port;
    return master;
}

Result<resp::Reply> run_described(const ConnectionImpl& impl, const ConnectionParams& base,
                                  std::span<const std::string> args, OpenLimits limits, CancelSignal* cancel,
                                  std::span<const std::vector<std::string>> preludes) {
    // No sentinel member: the command goes straight to base.
    if (!impl.sentinel) return run_command_after(base, preludes, args, limits, cancel);
    bool fresh = false;
    // At most two passes: the first returns unless the master was unreachable or demoted, and the
    // second (with fresh set, so the cache is bypassed) always returns.
    for (int attempt = 0;; ++attempt) {
        auto master = sentinel_master(impl, base, limits, cancel, fresh);
        if (!master) return master.error();
        auto reply = run_command_after(*master, preludes, args, limits, cancel);
        if (attempt > 0 || (cancel && cancel->cancelled())) return reply;
        // The kept master is gone, or has become a replica since the
        // sentinels were asked: ask them again, and try once more.
        const bool unreachable = !reply && reply.error().unsent;
        // A demoted master still answers, with an error reply whose text begins "READONLY".
        const bool demoted = reply && !reply->empty() && reply->root().kind == resp::Kind::Error &&
                             reply->text(reply->root()).starts_with("READONLY");
        if (!unreachable && !demoted) return reply;
        fresh = true;
    }
}

}  // namespace rdb

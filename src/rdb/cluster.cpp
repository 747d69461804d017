#include "rdb/cluster.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "rdb/commands.hpp"
#include "rdb/connection_url.hpp"
#include "rdb/kept_by_key.hpp"
#include "rdb/render.hpp"

namespace rdb {

namespace {

constexpr std::array<std::uint16_t, 256> crc16_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrc16 = crc16_table();

std::uint16_t crc16(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (unsigned char c : bytes)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ c) & 0xff]);
    return crc;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Keys from `first` to `last` (negative: counted from the end, -1 the last
// argument), every `step`-th: the form of Redis's own first-key, last-key
// and step.
struct KeyRange {
    int first;
    int last;
    int step = 1;
};

const std::unordered_map<std::string_view, KeyRange>& key_ranges() {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string_view, KeyRange>;
        for (std::string_view name :
             {"GET", "SET", "TYPE", "TTL", "PTTL", "EXPIRE", "PEXPIRE", "EXPIREAT", "PEXPIREAT", "EXPIRETIME",
              "PEXPIRETIME", "PERSIST", "DUMP", "RESTORE", "STRLEN", "GETRANGE", "SETRANGE", "SUBSTR", "APPEND",
              "INCR", "DECR", "INCRBY", "DECRBY", "INCRBYFLOAT", "GETDEL", "GETEX", "GETSET", "SETEX", "PSETEX",
              "SETNX", "GETBIT", "SETBIT", "BITCOUNT", "BITPOS", "SORT", "SORT_RO", "PFADD",
              "HGETALL", "HSCAN", "HSET", "HDEL", "HLEN", "HGET", "HMGET", "HMSET", "HEXISTS", "HINCRBY",
              "HINCRBYFLOAT", "HSETNX", "HKEYS", "HVALS", "HSTRLEN", "HRANDFIELD",
              "LRANGE", "LLEN", "LSET", "LPUSH", "RPUSH", "LPUSHX", "RPUSHX", "LREM", "LINDEX", "LPOP", "RPOP",
              "LTRIM", "LINSERT", "LPOS",
              "SADD", "SREM", "SSCAN", "SCARD", "SMEMBERS", "SISMEMBER", "SMISMEMBER", "SPOP", "SRANDMEMBER",
              "ZADD", "ZREM", "ZSCAN", "ZCARD", "ZRANGE", "ZSCORE", "ZMSCORE", "ZINCRBY", "ZRANGEBYSCORE",
              "ZREVRANGEBYSCORE", "ZREVRANGE", "ZRANGEBYLEX", "ZREVRANGEBYLEX", "ZRANK", "ZREVRANK", "ZCOUNT",
              "ZLEXCOUNT", "ZPOPMIN", "ZPOPMAX", "ZREMRANGEBYRANK", "ZREMRANGEBYSCORE", "ZREMRANGEBYLEX",
              "ZRANDMEMBER",
              "XADD", "XRANGE", "XREVRANGE", "XDEL", "XTRIM", "XLEN", "XACK", "XCLAIM", "XAUTOCLAIM",
              "XPENDING", "XSETID"})
            t->emplace(name, KeyRange{1, 1});
        for (std::string_view name : {"DEL", "UNLINK", "EXISTS", "TOUCH", "MGET", "WATCH", "SINTER", "SUNION",
                                      "SDIFF", "SINTERSTORE", "SUNIONSTORE", "SDIFFSTORE", "PFCOUNT", "PFMERGE"})
            t->emplace(name, KeyRange{1, -1});
        for (std::string_view name : {"RENAME", "RENAMENX", "SMOVE", "RPOPLPUSH", "LMOVE", "COPY"})
            t->emplace(name, KeyRange{1, 2});
        for (std::string_view name : {"MSET", "MSETNX"}) t->emplace(name, KeyRange{1, -1, 2});
        for (std::string_view name : {"BLPOP", "BRPOP", "BZPOPMIN", "BZPOPMAX"}) t->emplace(name, KeyRange{1, -2});
        // Known to have no keys: no need to ask the server.
        for (std::string_view name : {"PING", "ECHO", "INFO", "DBSIZE", "SCAN", "KEYS", "RANDOMKEY", "FLUSHDB",
                                      "FLUSHALL", "TIME", "CLIENT", "CONFIG", "CLUSTER", "COMMAND", "SLOWLOG",
                                      "LASTSAVE", "ROLE", "SCRIPT", "FUNCTION", "ACL", "LATENCY", "HELLO"})
            t->emplace(name, KeyRange{0, -1});
        return t;
    }();
    return *table;
}

std::vector<std::size_t> positions(const KeyRange& range, std::size_t argc) {
    std::vector<std::size_t> out;
    if (range.first <= 0) return out;
    long last = range.last < 0 ? static_cast<long>(argc) + range.last : range.last;
    for (long i = range.first; i <= last && i < static_cast<long>(argc); i += range.step)
        out.push_back(static_cast<std::size_t>(i));
    return out;
}

// Keys counted by an argument: EVAL script 2 k1 k2 …, ZUNION 2 k1 k2 ….
std::vector<std::size_t> counted(std::span<const std::string> args, std::size_t count_at) {
    std::vector<std::size_t> out;
    if (count_at >= args.size()) return out;
    std::size_t n = 0;
    const std::string& text = args[count_at];
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || ptr != text.data() + text.size()) return out;  // the server answers its own error
    for (std::size_t i = count_at + 1; i < args.size() && out.size() < n; ++i) out.push_back(i);
    return out;
}

}  // namespace

std::uint16_t key_slot(std::string_view key) {
    if (std::size_t open = key.find('{'); open != std::string_view::npos) {
        std::size_t close = key.find('}', open + 1);
        if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
    }
    return crc16(key) & (kClusterSlots - 1);
}

std::optional<std::vector<std::size_t>> known_key_positions(std::span<const std::string> args) {
    if (args.empty()) return std::vector<std::size_t>{};
    const std::string name = upper(args[0]);
    const auto& table = key_ranges();
    if (auto it = table.find(name); it != table.end()) return positions(it->second, args.size());
    const std::string sub = args.size() > 1 ? upper(args[1]) : std::string();
    if (name == "XINFO") {
        if (sub == "STREAM" || sub == "GROUPS" || sub == "CONSUMERS") return positions({2, 2}, args.size());
        return std::vector<std::size_t>{};
    }
    if (name == "MEMORY") {
        if (sub == "USAGE") return positions({2, 2}, args.size());
        return std::vector<std::size_t>{};
    }
    if (name == "OBJECT") {
        if (sub == "ENCODING" || sub == "FREQ" || sub == "IDLETIME" || sub == "REFCOUNT")
            return positions({2, 2}, args.size());
        return std::vector<std::size_t>{};
    }
    if (name == "EVAL" || name == "EVALSHA" || name == "EVAL_RO" || name == "EVALSHA_RO" || name == "FCALL" ||
        name == "FCALL_RO")
        return counted(args, 2);
    if (name == "ZUNION" || name == "ZINTER" || name == "ZDIFF" || name == "ZINTERCARD" || name == "SINTERCARD")
        return counted(args, 1);
    if (name == "ZUNIONSTORE" || name == "ZINTERSTORE" || name == "ZDIFFSTORE") {
        auto keys = counted(args, 2);
        keys.insert(keys.begin(), 1);
        return keys;
    }
    if (name == "XREAD" || name == "XREADGROUP") {
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (upper(args[i]) != "STREAMS") continue;
            std::size_t rest = args.size() - i - 1;
            std::vector<std::size_t> keys;
            for (std::size_t k = 0; k < rest / 2; ++k) keys.push_back(i + 1 + k);
            return keys;
        }
        return std::vector<std::size_t>{};
    }
    return std::nullopt;
}

namespace {

struct Address {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Address&) const = default;
};

// Which master serves each slot. Kept read-only once shared: an update
// replaces the whole map.
struct SlotMap {
    std::vector<Address> masters;
    std::vector<std::int16_t> owner = std::vector<std::int16_t>(kClusterSlots, -1);  // index into masters

    std::int16_t index_of(const Address& a) {
        for (std::size_t i = 0; i < masters.size(); ++i)
            if (masters[i] == a) return static_cast<std::int16_t>(i);
        masters.push_back(a);
        return static_cast<std::int16_t>(masters.size() - 1);
    }
    void assign(std::int64_t from, std::int64_t to, const Address& a) {
        if (from < 0 || to >= kClusterSlots || from > to) return;
        const std::int16_t i = index_of(a);
        std::fill(owner.begin() + from, owner.begin() + to + 1, i);
    }
    const Address* serving(std::optional<std::uint16_t> slot) const {
        if (slot && owner[*slot] >= 0) return &masters[static_cast<std::size_t>(owner[*slot])];
        if (!slot && !masters.empty()) return &masters.front();
        return nullptr;
    }
};

using MapPtr = std::shared_ptr<const SlotMap>;

KeptByKey<MapPtr>& cache() {
    static auto* c = new KeptByKey<MapPtr>;
    return *c;
}

// The cluster's key in the cache: a digest of the seeds and of how they are
// reached (the user, the password, TLS, the SSH hop), so two descriptions of
// the same servers under different identities keep maps of their own, and
// no secret is kept in clear as a key.
std::string cluster_identity(const ConnectionImpl& impl) {
    std::string id;
    auto add = [&id](std::string_view part) {
        id += std::to_string(part.size());
        id += ':';
        id += part;
    };
    for (const auto& node : impl.node) {
        add(node.host);
        add(node.port.value_or(""));
    }
    const ConnectionInfo& first = impl.node.front();
    add(first.username.value_or(""));
    add(first.password.value_or(""));
    if (first.tls) {
        add("tls");
        add(first.tls->ca);
        add(first.tls->cert);
        add(first.tls->servername);
    }
    if (first.ssh) {
        add("ssh");
        add(first.ssh->host);
        add(first.ssh->port.value_or(""));
        add(first.ssh->username);
        add(first.ssh->password);
        add(first.ssh->key);
    }
    // BLAKE2b (libsodium): a few hundred nanoseconds, on every request;
    // OpenSSL's digests cost several microseconds each in their set-up.
    unsigned char digest[crypto_generichash_BYTES];
    const std::size_t size =
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(id.data()), id.size(),
                           nullptr, 0) == 0
            ? sizeof digest
            : 0;
    volatile char* p = id.data();
    for (std::size_t i = 0; i < id.size(); ++i) p[i] = 0;
    // Without a digest nothing is kept: an empty key means "learn afresh".
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// The direct children of the aggregate at node i.
std::vector<std::size_t> children(const resp::Reply& r, std::size_t i) {
    std::vector<std::size_t> out;
    if (!resp::is_aggregate(r[i].kind)) return out;
    std::size_t j = i + 1;
    for (std::uint64_t k = 0; k < r[i].children(); ++k) {
        out.push_back(j);
        j = r.end(j);
    }
    return out;
}

bool is_text(const resp::Reply& r, std::size_t i) {
    return r[i].kind == resp::Kind::BulkString || r[i].kind == resp::Kind::SimpleString;
}

std::optional<std::uint16_t> port_value(const resp::Reply& r, std::size_t i) {
    if (r[i].kind != resp::Kind::Integer || r[i].integer() <= 0 || r[i].integer() > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(r[i].integer());
}

// A node's announced host: "?" and "" mean the cluster does not know it,
// so the host the answer came from stands for it.
std::string announced_host(std::string_view host, const std::string& asked) {
    if (host.empty() || host == "?") return asked;
    return std::string(host);
}

// CLUSTER SHARDS: [ [ "slots", [from, to, …], "nodes", [ [ "ip", …, "port", …, "role", … ], … ] ], … ].
std::optional<SlotMap> read_shards(const resp::Reply& r, const ConnectionParams& asked) {
    if (r.empty() || r.root().kind != resp::Kind::Array) return std::nullopt;
    SlotMap map;
    for (std::size_t shard : children(r, 0)) {
        auto fields = children(r, shard);
        std::vector<std::int64_t> ranges;
        std::optional<Address> master;
        for (std::size_t f = 0; f + 1 < fields.size(); f += 2) {
            if (!is_text(r, fields[f])) continue;
            const std::string_view name = r.text(r[fields[f]]);
            const std::size_t value = fields[f + 1];
            if (name == "slots") {
                for (std::size_t s : children(r, value))
                    if (r[s].kind == resp::Kind::Integer) ranges.push_back(r[s].integer());
            } else if (name == "nodes") {
                for (std::size_t node : children(r, value)) {
                    auto members = children(r, node);
                    std::string_view ip, endpoint, role, health;
                    std::optional<std::uint16_t> port, tls_port;
                    for (std::size_t m = 0; m + 1 < members.size(); m += 2) {
                        if (!is_text(r, members[m])) continue;
                        const std::string_view key = r.text(r[members[m]]);
                        const std::size_t v = members[m + 1];
                        if (key == "port") port = port_value(r, v);
                        else if (key == "tls-port") tls_port = port_value(r, v);
                        else if (!is_text(r, v)) continue;
                        else if (key == "ip") ip = r.text(r[v]);
                        else if (key == "endpoint") endpoint = r.text(r[v]);
                        else if (key == "role") role = r.text(r[v]);
                        else if (key == "health") health = r.text(r[v]);
                    }
                    if (role != "master" || health == "failed") continue;
                    // A TLS connection goes to the TLS port, when the node has one.
                    auto chosen = asked.tls && tls_port ? tls_port : port ? port : tls_port;
                    if (!chosen) continue;
                    master = Address{announced_host(endpoint.empty() ? ip : endpoint, asked.host), *chosen};
                }
            }
        }
        if (!master) continue;
        for (std::size_t k = 0; k + 1 < ranges.size(); k += 2) map.assign(ranges[k], ranges[k + 1], *master);
    }
    if (map.masters.empty()) return std::nullopt;
    return map;
}

// CLUSTER SLOTS: [ [from, to, [host, port, id, …], replicas…], … ].
std::optional<SlotMap> read_slots(const resp::Reply& r, const ConnectionParams& asked) {
    if (r.empty() || r.root().kind != resp::Kind::Array) return std::nullopt;
    SlotMap map;
    for (std::size_t range : children(r, 0)) {
        auto parts = children(r, range);
        if (parts.size() < 3 || r[parts[0]].kind != resp::Kind::Integer || r[parts[1]].kind != resp::Kind::Integer)
            continue;
        auto node = children(r, parts[2]);
        if (node.size() < 2 || !is_text(r, node[0])) continue;
        auto port = port_value(r, node[1]);
        if (!port) continue;
        map.assign(r[parts[0]].integer(), r[parts[1]].integer(),
                   Address{announced_host(r.text(r[node[0]]), asked.host), *port});
    }
    if (map.masters.empty()) return std::nullopt;
    return map;
}

// The slot map from the first of `nodes` that gives one. A server before
// CLUSTER SHARDS answers it with an error, and is asked CLUSTER SLOTS.
Result<SlotMap> learn_map(std::span<const ConnectionParams> nodes, OpenLimits limits, CancelSignal* cancel) {
    static const std::vector<std::string> kShards{"CLUSTER", "SHARDS"};
    static const std::vector<std::string> kSlots{"CLUSTER", "SLOTS"};
    Error last = refusal("the cluster has no node to ask for its slots");
    for (const auto& node : nodes) {
        if (cancel && cancel->cancelled()) return refusal(cancel->reason());
        auto shards = run_command(node, kShards, limits, cancel);
        if (!shards) {
            last = shards.error();
            continue;
        }
        if (!first_error(*shards)) {
            if (auto map = read_shards(*shards, node)) return std::move(*map);
        }
        auto slots = run_command(node, kSlots, limits, cancel);
        if (!slots) {
            last = slots.error();
            continue;
        }
        if (auto error = first_error(*slots)) {
            last = Error{ErrorKind::Server, std::move(*error)};
            continue;
        }
        if (auto map = read_slots(*slots, node)) return std::move(*map);
        last = refusal("the cluster at " + host_port_text(node.host, node.port) + " serves no slots yet");
    }
    return last;
}

// "MOVED 3999 127.0.0.1:6381" and "ASK 3999 127.0.0.1:6381"; an empty host
// means the node that answered.
struct Redirect {
    bool ask = false;
    std::uint16_t slot = 0;
    Address to;
};

std::optional<Redirect> read_redirect(std::string_view text, const Address& from) {
    Redirect r;
    if (text.starts_with("MOVED ")) text.remove_prefix(6);
    else if (text.starts_with("ASK ")) r.ask = true, text.remove_prefix(4);
    else return std::nullopt;
    std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    unsigned slot = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + blank, slot);
    if (ec != std::errc() || p != text.data() + blank || slot >= kClusterSlots) return std::nullopt;
    r.slot = static_cast<std::uint16_t>(slot);
    std::string_view where = text.substr(blank + 1);
    std::size_t colon = where.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    unsigned port = 0;
    auto [q, ec2] = std::from_chars(where.data() + colon + 1, where.data() + where.size(), port);
    if (ec2 != std::errc() || q != where.data() + where.size() || port == 0 || port > 65535) return std::nullopt;
    std::string_view host = where.substr(0, colon);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    r.to = Address{host.empty() ? from.host : std::string(host), static_cast<std::uint16_t>(port)};
    return r;
}

ConnectionParams at_address(const ConnectionParams& base, const Address& a) {
    ConnectionParams p = base;
    p.host = a.host;
    p.port = a.port;
    return p;
}

// The slot of the command's keys: nullopt for a keyless command, and for
// keys in different slots.
std::optional<std::uint16_t> slot_of(const std::vector<std::string_view>& keys, bool& cross) {
    std::optional<std::uint16_t> slot;
    for (std::string_view key : keys) {
        const std::uint16_t s = key_slot(key);
        if (slot && *slot != s) cross = true;
        slot = s;
    }
    return slot;
}

// The error reply a cluster node gives keys in different slots, as though
// it had come from the server: each route then shows it as it shows any
// server error (a failure for "/exact", an error in the reply for a console).
resp::Reply cross_slot_reply() {
    resp::Reader reader;
    reader.feed("-" + std::string(kCrossSlot) + "\r\n");
    resp::Reply reply;
    reader.next(reply);
    return reply;
}

}  // namespace

void forget_cluster_maps() { cache().clear(); }

Result<resp::Reply> run_cluster_command(const ConnectionImpl& impl, std::span<const std::string> args,
                                        OpenLimits limits, CancelSignal* cancel,
                                        std::span<const std::vector<std::string>> preludes) {
    if (impl.sentinel)
        return refusal("a host is either a cluster or a master watched by sentinels, not both: "
                       "turn one of them off");
    if (impl.node.empty()) return refusal("the connection has no node to connect to");
    if (args.empty()) return refusal("empty command: the array names no command");
    // Node 0 is how every node is reached; the other seeds are only read
    // when the map is learnt.
    auto first = member_params(impl, 0);
    if (!first) return first.error();
    std::vector<ConnectionParams> seeds{std::move(*first)};
    auto all_seeds = [&]() -> Status {
        for (std::size_t i = seeds.size(); i < impl.node.size(); ++i) {
            auto params = member_params(impl, i);
            if (!params) return params.error();
            seeds.push_back(std::move(*params));
        }
        return base::Unit{};
    };
    const std::string identity = cluster_identity(impl);
    MapPtr map = identity.empty() ? nullptr : cache().get(identity).value_or(nullptr);
    bool fresh = false;
    auto relearn = [&](std::span<const ConnectionParams> first) -> Status {
        if (auto s = all_seeds(); !s) return s;
        std::vector<ConnectionParams> ask(first.begin(), first.end());
        ask.insert(ask.end(), seeds.begin(), seeds.end());
        auto learned = learn_map(ask, limits, cancel);
        if (!learned) return learned.error();
        map = std::make_shared<const SlotMap>(std::move(*learned));
        if (!identity.empty()) cache().put(identity, map);
        fresh = true;
        return base::Unit{};
    };
    // The keys' slot; keys in two slots are refused before anything is
    // sent. A command the table does not know is asked about: COMMAND
    // GETKEYS names its keys, or answers an error for a command that has
    // none.
    std::vector<std::string_view> keys;
    bool cross = false;
    const auto known = known_key_positions(args);
    if (known) {
        for (std::size_t i : *known) keys.push_back(args[i]);
        slot_of(keys, cross);
        if (cross) return cross_slot_reply();
    }
    if (!map)
        if (auto s = relearn({}); !s) return s.error();
    std::optional<resp::Reply> asked;  // holds the bytes `keys` points into
    if (!known) {
        std::vector<std::string> getkeys{"COMMAND", "GETKEYS"};
        getkeys.insert(getkeys.end(), args.begin(), args.end());
        const Address* any = map->serving(std::nullopt);
        auto reply = run_command(any ? at_address(seeds.front(), *any) : seeds.front(), getkeys, limits, cancel);
        if (!reply) return reply.error();
        if (!first_error(*reply) && reply->root().kind == resp::Kind::Array) {
            asked = std::move(*reply);
            for (std::size_t k : children(*asked, 0))
                if (is_text(*asked, k)) keys.push_back(asked->text((*asked)[k]));
        }
    }
    const std::optional<std::uint16_t> slot = slot_of(keys, cross);
    if (cross) return cross_slot_reply();

    std::vector<std::vector<std::string>> with_asking;  // made at the first ASK

    const Address* serving = map->serving(slot);
    Address target = serving ? *serving : Address{seeds.front().host, seeds.front().port};
    bool ask = false;
    // A map can be out of date by a whole resharding, and a migration can
    // bounce a key once more: a few hops, no more.
    for (int hop = 0; hop < 8; ++hop) {
        auto reply = run_command_after(at_address(seeds.front(), target),
                                       ask ? std::span<const std::vector<std::string>>(with_asking) : preludes, args,
                                       limits, cancel);
        if (!reply) {
            // The master the kept map names is gone (a failover, a node
            // removed): the cluster is asked again, once.
            if (reply.error().unsent && !fresh && !(cancel && cancel->cancelled())) {
                if (auto s = relearn({}); !s) return s.error();
                serving = map->serving(slot);
                target = serving ? *serving : Address{seeds.front().host, seeds.front().port};
                ask = false;
                continue;
            }
            return reply;
        }
        if (reply->empty() || reply->root().kind != resp::Kind::Error) return reply;
        auto redirect = read_redirect(reply->text(reply->root()), target);
        if (!redirect) return reply;
        if (!redirect->ask) {
            // Slots moved: the node that knows where asked for the whole
            // map, so the next request for any moved slot goes straight
            // there; failing that, this one slot is corrected.
            const ConnectionParams knows[] = {at_address(seeds.front(), redirect->to)};
            auto learned = learn_map(knows, limits, cancel);
            auto next = learned ? std::make_shared<SlotMap>(std::move(*learned)) : std::make_shared<SlotMap>(*map);
            if (next->serving(redirect->slot) == nullptr || !(*next->serving(redirect->slot) == redirect->to))
                next->assign(redirect->slot, redirect->slot, redirect->to);
            map = next;
            if (!identity.empty()) cache().put(identity, map);
        }
        target = redirect->to;
        ask = redirect->ask;
        if (ask && with_asking.empty()) {
            with_asking.assign(preludes.begin(), preludes.end());
            with_asking.push_back({"ASKING"});
        }
    }
    return network_error("the cluster redirected the command too many times (the slots keep moving)");
}

}  // namespace rdb

/*
 * Reads a ConnectionImpl from JSON given either as an array of members by position or as an object
 * of members by name, checking each member's type. The first problem is returned as text that
 * names its path, e.g. "node[1].tls.verify: invalid type: string, expected a boolean or null".
 * read_connection_impl checks the record's shape and then reads id, name, each node through
 * read_info, cluster and, in object form only, sentinel. read_info reads a node the same way,
 * taking tls and ssh in object form only. Fields lets one reading path serve both forms.
 */
#include "rdb/connection_info.hpp"

#include <initializer_list>
#include <utility>

namespace rdb {

namespace {

// Signed and unsigned integers both read "integer"; any other kind, such as binary, reads "value".
const char* type_name(const base::Json& v) {
    switch (v.type()) {
        case base::Json::value_t::null: return "null";
        case base::Json::value_t::boolean: return "boolean";
        case base::Json::value_t::number_integer:
        case base::Json::value_t::number_unsigned: return "integer";
        case base::Json::value_t::number_float: return "floating point number";
        case base::Json::value_t::string: return "string";
        case base::Json::value_t::array: return "array";
        case base::Json::value_t::object: return "object";
        default: return "value";
    }
}

// Builds member paths: at("", "host") is "host", and at("node[0]", "tls") is "node[0].tls".
std::string at(const std::string& where, const char* member) {
    return where.empty() ? member : where + "." + member;
}

base::Failure<std::string> type_error(const std::string& where, const base::Json& v, const char* expected) {
    std::string text = std::string("invalid type: ") + type_name(v) + ", expected " + expected;
    return base::fail(where.empty() ? text : where + ": " + text);
}

// Members by position (array form) or by name (object form); nullptr when absent.
struct Fields {
    const base::Json& record;
    bool positional;

    const base::Json* get(std::size_t index, const char* name) const {
        // The index is not checked here: check_shape has already required an array of exactly
        // `members` elements, and every index used is below that. The positional form therefore
        // never yields nullptr, so "missing field" comes only from the object form.
        if (positional) return &record[index];
        auto it = record.find(name);
        return it == record.end() ? nullptr : &*it;
    }
};

base::Status check_shape(const base::Json& j, const std::string& where, const char* record_name,
                        std::size_t members) {
    // An array of the wrong length fails, e.g. 3 elements for a node gives "node[0]: invalid
    // length 3, expected struct ConnectionInfo with 5 elements". An object may have any members;
    // names that are not looked up are ignored.
    if (j.is_array() && j.size() != members) {
        std::string text = "invalid length " + std::to_string(j.size()) + ", expected struct " +
                           record_name + " with " + std::to_string(members) + " elements";
        return base::fail(where.empty() ? text : where + ": " + text);
    }
    // A string in place of a node, e.g., gives "invalid type: string, expected struct
    // ConnectionInfo".
    if (!j.is_array() && !j.is_object())
        return type_error(where, j, (std::string("struct ") + record_name).c_str());
    return base::ok();
}

base::Failure<std::string> missing(const std::string& where, const char* name) {
    std::string text = std::string("missing field `") + name + "`";
    return base::fail(where.empty() ? text : where + ": " + text);
}

base::Status read_text(const Fields& f, std::size_t index, const char* name, const std::string& where,
                      std::optional<std::string>& out) {
    const base::Json* v = f.get(index, name);
    // An absent or null member leaves `out` as it was and succeeds.
    if (!v || v->is_null()) return base::ok();
    if (!v->is_string()) return type_error(at(where, name), *v, "a string or null");
    out = v->get<std::string>();
    return base::ok();
}

using TextField = std::pair<const char*, std::string*>;

// A member of a `tls` or `ssh` object that is text: null or absent leaves it empty.
base::Status read_member_text(const base::Json& object, const char* name, const std::string& where,
                              std::string& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return base::ok();
    if (!it->is_string()) return type_error(at(where, name), *it, "a string or null");
    out = it->get<std::string>();
    return base::ok();
}

// The object of an optional member, nullptr when it is null or absent.
base::Result<const base::Json*> optional_object(const base::Json& record, const char* name,
                                                const std::string& where) {
    auto it = record.find(name);
    // Three outcomes: a failure for a member that is not an object, success with nullptr when it
    // is absent or null, and success with the object otherwise.
    if (it == record.end() || it->is_null()) return static_cast<const base::Json*>(nullptr);
    if (!it->is_object()) return type_error(at(where, name), *it, "an object or null");
    return &*it;
}

base::Status read_tls(const base::Json& record, const std::string& where, std::optional<TlsOptions>& out) {
    auto object = optional_object(record, "tls", where);
    if (!object) return base::fail(object.error());
    if (!*object) return base::ok();
    const base::Json& o = **object;
    const std::string here = at(where, "tls");
    TlsOptions tls;
    const std::initializer_list<TextField> texts = {{"ca", &tls.ca}, {"cert", &tls.cert}, {"key", &tls.key},
                                                    {"passphrase", &tls.passphrase},
                                                    {"servername", &tls.servername}};
    // Members are read in list order, and the first bad one ends the reading. `out` is set only at
    // the end, so a failure leaves it unchanged.
    for (auto [name, field] : texts)
        if (auto s = read_member_text(o, name, here, *field); !s) return s;
    // `verify` keeps TlsOptions' default unless a boolean is given.
    if (auto it = o.find("verify"); it != o.end() && !it->is_null()) {
        if (!it->is_boolean()) return type_error(at(here, "verify"), *it, "a boolean or null");
        tls.verify = it->get<bool>();
    }
    out = std::move(tls);
    return base::ok();
}

base::Status read_ssh(const base::Json& record, const std::string& where, std::optional<SshOptions>& out) {
    auto object = optional_object(record, "ssh", where);
    if (!object) return base::fail(object.error());
    if (!*object) return base::ok();
    const base::Json& o = **object;
    const std::string here = at(where, "ssh");
    SshOptions ssh;
    // The port must be text, like the other members; a JSON number is refused.
    if (auto it = o.find("port"); it != o.end() && !it->is_null()) {
        if (!it->is_string()) return type_error(at(here, "port"), *it, "a string or null");
        ssh.port = it->get<std::string>();
    }
    const std::initializer_list<TextField> texts = {{"host", &ssh.host}, {"username", &ssh.username},
                                                    {"password", &ssh.password}, {"key", &ssh.key},
                                                    {"passphrase", &ssh.passphrase}};
    for (auto [name, field] : texts)
        if (auto s = read_member_text(o, name, here, *field); !s) return s;
    out = std::move(ssh);
    return base::ok();
}

base::Status read_sentinel(const base::Json& record, std::optional<SentinelOptions>& out) {
    // The path is fixed at "sentinel" because the sentinel is read only at the top level of the
    // record.
    auto object = optional_object(record, "sentinel", "");
    if (!object) return base::fail(object.error());
    if (!*object) return base::ok();
    const base::Json& o = **object;
    SentinelOptions sentinel;
    auto master = o.find("master");
    // `master` is required and must be a non-empty string: absent, null or "" all fail, while
    // username and password may be left out.
    if (master == o.end()) return missing("sentinel", "master");
    if (!master->is_string()) return type_error("sentinel.master", *master, "a string");
    sentinel.master = master->get<std::string>();
    if (sentinel.master.empty()) return base::fail("sentinel.master: the master's name is empty");
    const std::initializer_list<TextField> texts = {{"username", &sentinel.username},
                                                    {"password", &sentinel.password}};
    for (auto [name, field] : texts)
        if (auto s = read_member_text(o, name, "sentinel", *field); !s) return s;
    out = std::move(sentinel);
    return base::ok();
}

base::Result<ConnectionInfo> read_info(const base::Json& j, const std::string& where) {
    // The array form holds host, port, db, username and password in that order; tls and ssh exist
    // only in the object form.
    if (auto s = check_shape(j, where, "ConnectionInfo", 5); !s) return base::fail(s.error());
    Fields f{j, j.is_array()};
    ConnectionInfo info;
    const base::Json* host = f.get(0, "host");
    if (!host) return missing(where, "host");
    if (!host->is_string()) return type_error(at(where, "host"), *host, "a string");
    info.host = host->get<std::string>();
    // The port and db are read as text, not numbers, e.g. "6379" and "0".
    if (auto s = read_text(f, 1, "port", where, info.port); !s) return base::fail(s.error());
    if (auto s = read_text(f, 2, "db", where, info.db); !s) return base::fail(s.error());
    if (auto s = read_text(f, 3, "username", where, info.username); !s) return base::fail(s.error());
    if (auto s = read_text(f, 4, "password", where, info.password); !s) return base::fail(s.error());
    if (!f.positional) {
        if (auto s = read_tls(j, where, info.tls); !s) return base::fail(s.error());
        if (auto s = read_ssh(j, where, info.ssh); !s) return base::fail(s.error());
    }
    return info;
}

}  // namespace

base::Result<ConnectionImpl> read_connection_impl(const base::Json& j) {
    // The array form holds id, name, node and cluster; the sentinel exists only in the object
    // form.
    if (auto s = check_shape(j, "", "ConnectionImpl", 4); !s) return base::fail(s.error());
    Fields f{j, j.is_array()};
    ConnectionImpl impl;

    if (const base::Json* id = f.get(0, "id"); id && !id->is_null()) {
        // Any integer kind is taken when it is not negative, so -1 fails; a floating point number
        // such as 2.5 also fails.
        if (id->is_number_unsigned())
            impl.id = id->get<std::uint64_t>();
        else if (id->is_number_integer() && id->get<std::int64_t>() >= 0)
            impl.id = static_cast<std::uint64_t>(id->get<std::int64_t>());
        else
            return type_error("id", *id, "a non-negative integer or null");
    }

    const base::Json* name = f.get(1, "name");
    if (!name) return missing("", "name");
    if (!name->is_string()) return type_error("name", *name, "a string");
    impl.name = name->get<std::string>();

    const base::Json* node = f.get(2, "node");
    if (!node) return missing("", "node");
    if (!node->is_array()) return type_error("node", *node, "a sequence");
    impl.node.reserve(node->size());
    for (std::size_t i = 0; i < node->size(); ++i) {
        // Each node gets its own path, so a bad port in the third node reads "node[2].port: …". An
        // empty array gives a record with no nodes.
        auto info = read_info((*node)[i], "node[" + std::to_string(i) + "]");
        if (!info) return base::fail(info.error());
        impl.node.push_back(std::move(*info));
    }

    // An absent or null `cluster` keeps the default of ConnectionImpl.
    if (const base::Json* cluster = f.get(3, "cluster"); cluster && !cluster->is_null()) {
        if (!cluster->is_boolean()) return type_error("cluster", *cluster, "a boolean or null");
        impl.cluster = cluster->get<bool>();
    }
    if (!f.positional)
        if (auto s = read_sentinel(j, impl.sentinel); !s) return base::fail(s.error());
    return impl;
}

}  // namespace rdb

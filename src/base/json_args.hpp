#pragma once
// Reading a command's arguments by name. A missing member or a member of the
// wrong JSON type is a failure whose text names the argument and the command;
// members a command does not know are never looked at.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace base {

// Ordered, so records are written with their members in the order they were set.
using Json = nlohmann::ordered_json;

inline Failure<std::string> argument_error(std::string_view cmd, std::string_view key, std::string_view wanted) {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
                "`: expected " + std::string(wanted));
}

inline const Json* find_member(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

inline Result<std::string> arg_string(const Json& args, std::string_view cmd, std::string_view key) {
    const Json* m = find_member(args, key);
    if (!m || !m->is_string()) return argument_error(cmd, key, "a string");
    return m->get<std::string>();
}

// The member itself (any object); the caller reads its fields.
inline Result<Json> arg_object(const Json& args, std::string_view cmd, std::string_view key) {
    const Json* m = find_member(args, key);
    if (!m || !m->is_object()) return argument_error(cmd, key, "an object");
    return *m;
}

inline Result<long long> arg_integer(const Json& args, std::string_view cmd, std::string_view key) {
    const Json* m = find_member(args, key);
    if (!m || !m->is_number_integer()) return argument_error(cmd, key, "an integer");
    return m->get<long long>();
}

// The reply shape of every command but `request`: {"code":0,"data":…,"msg":null}.
inline Json envelope(Json data) {
    Json e = Json::object();
    e["code"] = 0;
    e["data"] = std::move(data);
    e["msg"] = nullptr;
    return e;
}

}  // namespace base

/*
 * Reads the `tab` argument of the tab commands into a `Tab` and writes a `Tab` back as JSON,
 * turning absent optional members into null.
 */
#include "tabs/tab.hpp"

namespace tabs {

namespace {

// Reads an optional member: absent and null both mean "no value".
template <typename T>
bool read_optional(const base::Json& object, const char* key, std::optional<T>& out) {
    auto it = object.find(key);
    // Returns true without touching `out`, so the member keeps its empty default.
    if (it == object.end() || it->is_null()) return true;
    // `bool` members must be JSON booleans; every other `T` used here must be a JSON string.
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    } else {
        if (!it->is_string()) return false;
    }
    out = it->template get<T>();
    return true;
}

}  // namespace

// Example: id "abc" gives "/#/tab/abc/main/info".
std::string default_address(const std::string& id) { return "/#/tab/" + id + "/main/info"; }

base::Result<Tab> read_tab(const base::Json& args, std::string_view cmd) {
    auto object = base::arg_object(args, cmd, "tab");
    if (!object) return base::fail(object.error());
    Tab tab;
    // `id` has no null form: it is the only required member.
    auto id = object->find("id");
    if (id == object->end() || !id->is_string())
        return base::argument_error(cmd, "tab", "an object whose `id` is a string");
    tab.id = id->get<std::string>();
    if (!read_optional(*object, "name", tab.name))
        return base::argument_error(cmd, "tab", "an object whose `name` is a string or null");
    if (!read_optional(*object, "active", tab.active))
        return base::argument_error(cmd, "tab", "an object whose `active` is a boolean or null");
    if (!read_optional(*object, "url", tab.url))
        return base::argument_error(cmd, "tab", "an object whose `url` is a string or null");
    // Members other than the four are never read, so nothing else of the record is kept.
    return tab;
}

base::Json tab_to_json(const Tab& tab) {
    base::Json j = base::Json::object();
    j["id"] = tab.id;
    j["name"] = tab.name ? base::Json(*tab.name) : base::Json(nullptr);
    j["active"] = tab.active ? base::Json(*tab.active) : base::Json(nullptr);
    j["url"] = tab.url ? base::Json(*tab.url) : base::Json(nullptr);
    return j;
}

}  // namespace tabs

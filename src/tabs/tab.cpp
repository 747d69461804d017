#include "tabs/tab.hpp"

namespace tabs {

namespace {

// Reads an optional member: absent and null both mean "no value".
template <typename T>
bool read_optional(const app::Json& object, const char* key, std::optional<T>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    } else {
        if (!it->is_string()) return false;
    }
    out = it->template get<T>();
    return true;
}

}  // namespace

std::string default_address(const std::string& id) { return "/#/tab/" + id + "/main/info"; }

app::Result<Tab> read_tab(const app::Json& args, std::string_view cmd) {
    auto object = app::arg_object(args, cmd, "tab");
    if (!object) return app::fail(object.error());
    Tab tab;
    auto id = object->find("id");
    if (id == object->end() || !id->is_string())
        return app::argument_error(cmd, "tab", "an object whose `id` is a string");
    tab.id = id->get<std::string>();
    if (!read_optional(*object, "name", tab.name))
        return app::argument_error(cmd, "tab", "an object whose `name` is a string or null");
    if (!read_optional(*object, "active", tab.active))
        return app::argument_error(cmd, "tab", "an object whose `active` is a boolean or null");
    if (!read_optional(*object, "url", tab.url))
        return app::argument_error(cmd, "tab", "an object whose `url` is a string or null");
    return tab;
}

app::Json tab_to_json(const Tab& tab) {
    app::Json j = app::Json::object();
    j["id"] = tab.id;
    j["name"] = tab.name ? app::Json(*tab.name) : app::Json(nullptr);
    j["active"] = tab.active ? app::Json(*tab.active) : app::Json(nullptr);
    j["url"] = tab.url ? app::Json(*tab.url) : app::Json(nullptr);
    return j;
}

}  // namespace tabs

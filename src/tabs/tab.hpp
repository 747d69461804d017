#pragma once
// The `Tab` record: one open tab of the main window, and the argument of the
// tab commands. The page sends whole saved-host records as tabs, so reading
// keeps only the four members below and ignores the rest (passwords included).
#include <optional>
#include <string>
#include <string_view>

#include "base/json_args.hpp"
#include "base/result.hpp"

namespace tabs {

struct Tab {
    std::string id;                   // the tab's key and the label of its web view
    std::optional<std::string> name;  // absent or null: `tab_change` ignores the tab
    std::optional<bool> active;       // kept by the core
    std::optional<std::string> url;   // absent or null: the default address
};

// Ids that get a web view but never an entry in the tab list.
inline constexpr std::string_view kMainId = "main";
inline constexpr std::string_view kSettingsId = "settings";

inline bool is_reserved_id(std::string_view id) { return id == kMainId || id == kSettingsId; }

// "/#/tab/<id>/main/info": the information page of the saved host `id`.
std::string default_address(const std::string& id);

// Reads the argument `tab` of `cmd`. Fails, naming the argument and the
// command, when `tab` is missing or not an object, when its `id` is not a
// string, or when `name`, `active` or `url` has a type other than its own or
// null.
base::Result<Tab> read_tab(const base::Json& args, std::string_view cmd);

// All four members in the order id, name, active, url; null for an absent value.
base::Json tab_to_json(const Tab& tab);

}  // namespace tabs

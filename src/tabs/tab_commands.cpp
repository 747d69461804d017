/*
 * Implements the tab commands on top of a `Shell` and a mutex-guarded `TabList`. Each command
 * first updates the list, then hides, shows, creates or closes web views through the shell, and
 * returns an envelope. A shell refusal becomes the command's failure, while list changes already
 * made stay in place. `update-tabs` goes out only when an entry is added or removed.
 */
#include "tabs/tab_commands.hpp"

#include <algorithm>
#include <cmath>

namespace tabs {

namespace {

constexpr const char* kUpdateTabs = "update-tabs";

// Hides every web view of the window, in the window's order; the first
// refusal ends the step.
base::Status hide_all(shell::Shell& shell) {
    // Iterates a copy of the labels returned by value, so hiding views cannot disturb the loop.
    for (const auto& label : shell.view_labels()) {
        auto hidden = shell.hide_view(label);
        if (!hidden) return hidden;
    }
    return base::ok();
}

base::Status activate_tab(shell::Shell& shell, TabList& list, const std::string& id) {
    // The caller then shows or creates the view for `id`; hiding all first leaves no other view in
    // front.
    list.activate(id);
    return hide_all(shell);
}

bool has_view(shell::Shell& shell, const std::string& label) {
    auto labels = shell.view_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The client area in logical pixels. A window on no monitor has no scale
// factor to speak of; it counts as 1.
shell::Size logical_client_size(shell::Shell& shell) {
    double factor = shell.scale_factor();
    // NaN, infinity, zero and negative factors all fall back to 1. Example: 3440 by 1440 physical
    // pixels at factor 2 give 1720 by 720 logical pixels.
    if (!std::isfinite(factor) || factor <= 0) factor = 1.0;
    shell::Size physical = shell.client_size();
    return shell::Size{physical.width / factor, physical.height / factor};
}

// The update is a hint for the pages; a page that misses it still has the
// list through `tab_list`, so a refused broadcast fails nothing.
void broadcast_update(shell::Shell& shell) { (void)shell.emit(kUpdateTabs, nullptr); }

}  // namespace

void TabList::activate(const std::string& id) {
    std::lock_guard lock(mu_);
    // Every entry with a matching id is marked; an id without an entry, such as "main", leaves
    // every entry inactive.
    for (auto& tab : tabs_) tab.active = tab.id == id;
}

void TabList::append(Tab tab, const std::function<void()>& broadcast) {
    std::lock_guard lock(mu_);
    tabs_.push_back(std::move(tab));
    broadcast();
}

std::string TabList::remove_and_pick_next(const std::string& id, const std::function<void()>& broadcast) {
    std::lock_guard lock(mu_);
    auto found = std::find_if(tabs_.begin(), tabs_.end(), [&](const Tab& t) { return t.id == id; });
    if (found != tabs_.end()) {
        tabs_.erase(found);
        broadcast();
    }
    // Example: closing the active "b" from [a, b, c] leaves [a, c] with none active, so "a" is
    // marked active and returned; closing the last entry returns "main".
    auto active = std::find_if(tabs_.begin(), tabs_.end(), [](const Tab& t) { return t.active.value_or(false); });
    if (active != tabs_.end()) return active->id;
    if (tabs_.empty()) return std::string(kMainId);
    tabs_.front().active = true;
    return tabs_.front().id;
}

std::vector<Tab> TabList::snapshot() const {
    std::lock_guard lock(mu_);
    return tabs_;
}

base::Result<base::Json> tab_change(shell::Shell& shell, TabList& list, const base::Json& args) {
    auto read = read_tab(args, "tab_change");
    if (!read) return base::fail(read.error());
    Tab tab = std::move(*read);
    // A tab without a name is answered with success and changes nothing.
    if (!tab.name) return base::envelope(nullptr);

    // An existing view is only brought to the front; the list gains no entry.
    if (has_view(shell, tab.id)) {
        if (auto s = activate_tab(shell, list, tab.id); !s) return base::fail(s.error());
        if (auto s = shell.show_view(tab.id); !s) return base::fail(s.error());
        return base::envelope(nullptr);
    }

    // Runs before the new tab is appended, so every earlier entry ends inactive and the new one is
    // set active below.
    if (auto s = activate_tab(shell, list, tab.id); !s) return base::fail(s.error());
    std::string address = tab.url ? *tab.url : default_address(tab.id);
    // The new view is sized to the current client area in logical pixels.
    if (auto s = shell.create_view(tab.id, address, logical_client_size(shell)); !s) return base::fail(s.error());
    // Reserved ids get their view but stay out of the list and trigger no broadcast.
    if (!is_reserved_id(tab.id)) {
        tab.active = true;
        list.append(std::move(tab), [&shell] { broadcast_update(shell); });
    }
    return base::envelope(nullptr);
}

base::Result<base::Json> tab_close(shell::Shell& shell, TabList& list, const base::Json& args) {
    auto read = read_tab(args, "tab_close");
    if (!read) return base::fail(read.error());
    const Tab& tab = *read;
    // The list changes before any view is closed; an id that was never listed is still closed
    // below if it has a view.
    std::string next = list.remove_and_pick_next(tab.id, [&shell] { broadcast_update(shell); });
    if (has_view(shell, tab.id)) {
        if (auto s = shell.close_view(tab.id); !s) return base::fail(s.error());
    }
    // Skipped when `next` has no view, so the command still succeeds then.
    if (has_view(shell, next)) {
        if (auto s = shell.show_view(next); !s) return base::fail(s.error());
    }
    // Answers true whether or not an entry was removed.
    return base::envelope(true);
}

base::Result<base::Json> tab_list(TabList& list) {
    base::Json data = base::Json::array();
    for (const auto& tab : list.snapshot()) data.push_back(tab_to_json(tab));
    return base::envelope(std::move(data));
}

}  // namespace tabs

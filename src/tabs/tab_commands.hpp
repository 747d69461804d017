#pragma once
// The tab list and the commands `tab_change`, `tab_close` and `tab_list`.
//
// Every tab is a web view of the main window labelled with the tab's id; the
// web view "main" (the home view) is the tab "main". The core keeps the one
// authoritative list of open tabs, in the order they were first opened, and
// tells every page to reload it with the event `update-tabs` whenever an
// entry is added or removed. The ids "main" and "settings" get web views
// but never list entries.
//
// Locking: the list's mutex is held only for list steps, never while a web
// view operation is awaited, except that `update-tabs` is broadcast while the
// lock is still held, so that a page which reacts with `tab_list` sees the
// changed list. There is no lock across a whole command: two `tab_change`
// calls for one new id may both try to create its web view, and the shell
// refuses the second creation, which fails that call.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/json_args.hpp"
#include "shell/shell.hpp"
#include "tabs/tab.hpp"

namespace tabs {

class TabList {
public:
    // Marks the entry `id` active and every other entry inactive.
    void activate(const std::string& id);

    // Appends `tab` and calls `broadcast` while the lock is still held.
    void append(Tab tab, const std::function<void()>& broadcast);

    // Removes the first entry `id`, if any, calling `broadcast` (under the
    // lock) only when one was removed; then picks the next tab: the first
    // active entry, else the first entry (now marked active), else "main".
    std::string remove_and_pick_next(const std::string& id, const std::function<void()>& broadcast);

    std::vector<Tab> snapshot() const;

private:
    mutable std::mutex mu_;
    std::vector<Tab> tabs_;
};

// The commands themselves, callable from tests on the calling thread.
base::Result<base::Json> tab_change(shell::Shell& shell, TabList& list, const base::Json& args);
base::Result<base::Json> tab_close(shell::Shell& shell, TabList& list, const base::Json& args);
base::Result<base::Json> tab_list(TabList& list);

}  // namespace tabs

#pragma once
// The notification-area icon with its one-item menu.
//
// Two kinds, chosen when the icon is made:
// - a StatusNotifierItem written over GDBus, when a StatusNotifierWatcher is
//   on the session bus (KDE, GNOME with the AppIndicator extension, most
//   panels of today). It says ItemIsMenu=false and exports no menu, so the
//   host sends Activate on a left click and ContextMenu on a right click,
//   and the program pops its own menu; it registers again whenever the
//   watcher (re)appears.
// - a GtkStatusIcon (XEmbed) otherwise: `activate` is the left click,
//   `popup-menu` the right click.
// Either way a left click never opens the menu. No tooltip is set.
// UI thread only.
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace shell::gtk {

struct TrayActions {
    std::function<void()> activate;  // left click: show, focus, unminimize
    std::function<void()> quit;      // the menu item
};

class Tray {
public:
    // Makes the icon with a menu holding one item labelled `quit_text`.
    // Fails when the logo cannot be decoded or the icon cannot be made.
    static base::Result<std::unique_ptr<Tray>> create(const std::string& quit_text, TrayActions actions);
    ~Tray();

    // Replaces the menu; image and handlers stay.
    base::Status set_menu(const std::string& quit_text);

    // For tests and the log: "StatusNotifierItem" or "GtkStatusIcon";
    // whether a host shows it (registered with the watcher / embedded in
    // an XEmbed tray); the label of the menu's item.
    const char* kind() const;
    bool shown_by_host() const;
    std::string menu_text() const;
    // Pops the menu as a right click would (tests).
    void popup_menu_for_test();
    void* native_menu() const;
    void* native_status_icon() const;  // the GtkStatusIcon, or null

    // Icons made in this process so far.
    static int created_count();

    struct Impl;

private:
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell::gtk

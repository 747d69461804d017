#pragma once
// Inside the tray: what the icon's two kinds share (logo, menu, actions)
// and the two makers `Tray::create` chooses between. Not for use outside
// src/shell/gtk.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "base/result.hpp"
#include "shell/gtk/gtk_tray.hpp"

namespace shell::gtk {

inline constexpr const char* kTrayLogTarget = "keyvale::tray";

// One kind of icon; made by a maker below, ended before the menu and logo
// it uses.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual const char* kind() const = 0;
    virtual bool shown_by_host() const = 0;
    virtual void* native_status_icon() const { return nullptr; }
};

struct Tray::Impl {
    TrayActions actions;
    GdkPixbuf* logo = nullptr;
    GtkWidget* menu = nullptr;
    std::string text;
    std::unique_ptr<TrayIcon> icon;

    ~Impl();
    // Pops the menu at a point of the screen, in physical pixels.
    void popup_at(int x, int y);
};

// gtk_tray_sni.cpp: the session bus, if one is configured and a
// StatusNotifierWatcher is on it; else null.
GDBusConnection* bus_with_watcher();
// A StatusNotifierItem exported on `bus` (whose reference it takes) and
// registered with the watcher whenever one appears.
base::Result<std::unique_ptr<TrayIcon>> make_status_notifier_item(Tray::Impl& tray, GDBusConnection* bus);

// gtk_tray_status_icon.cpp: an XEmbed GtkStatusIcon.
base::Result<std::unique_ptr<TrayIcon>> make_status_icon(Tray::Impl& tray);

}  // namespace shell::gtk

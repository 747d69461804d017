// The tray icon as a GtkStatusIcon, for XEmbed trays (no status notifier
// watcher on the session bus): `activate` is the left click, `popup-menu`
// the right click. GtkStatusIcon is deprecated, hence the pragmas.
#include "base/identity.hpp"
#include "base/log.hpp"
#include "shell/gtk/gtk_tray_impl.hpp"

namespace shell::gtk {

namespace {

// The deprecation warnings are silenced across the whole class, since every GtkStatusIcon call is
// deprecated.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class StatusIcon final : public TrayIcon {
public:
    // Takes ownership of the reference on `icon`. Both handlers carry `this`, and the destructor
    // removes them by that pointer.
    StatusIcon(Tray::Impl& tray, GtkStatusIcon* icon) : tray_(tray), icon_(icon) {
        gtk_status_icon_set_title(icon_, base::kProductName);
        g_signal_connect(icon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                             auto& tray = static_cast<StatusIcon*>(data)->tray_;
                             if (tray.actions.activate) tray.actions.activate();
                         }),
                         this);
        g_signal_connect(icon_, "popup-menu",
                         G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint32 time, gpointer data) {
                             auto& tray = static_cast<StatusIcon*>(data)->tray_;
                             // The button and event time come from the signal.
                             // gtk_status_icon_position_menu uses `icon` to place the menu next to
                             // it in the tray.
                             gtk_menu_popup(GTK_MENU(tray.menu), nullptr, nullptr, gtk_status_icon_position_menu,
                                            icon, button, time);
                         }),
                         this);
    }

    ~StatusIcon() override {
        // Handlers are removed before anything else so no signal can reach this object once it is
        // gone. Hiding the icon takes it out of the tray even if native_status_icon's users still
        // hold a reference.
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
    }

    const char* kind() const override { return "GtkStatusIcon"; }
    // True only while an XEmbed tray has embedded the icon; with no such tray it stays false even
    // though the icon exists.
    bool shown_by_host() const override { return gtk_status_icon_is_embedded(icon_); }
    void* native_status_icon() const override { return icon_; }

private:
    Tray::Impl& tray_;
    GtkStatusIcon* icon_;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

base::Result<std::unique_ptr<TrayIcon>> make_status_icon(Tray::Impl& tray) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(tray.logo);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!icon) return base::fail("cannot create the tray icon");
    auto made = std::unique_ptr<TrayIcon>(new StatusIcon(tray, icon));
    base::log_write(base::LogLevel::debug, kTrayLogTarget, "tray icon as a GtkStatusIcon (no status notifier watcher)");
    return made;
}

}  // namespace shell::gtk

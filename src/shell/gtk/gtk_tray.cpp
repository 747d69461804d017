#include "shell/gtk/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/identity.hpp"
#include "base/log.hpp"

namespace shell::gtk {

namespace {

#include "shell/gtk/logo_png.inc"

constexpr const char* kLogTarget = "keyvale::tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";

constexpr const char* kItemIntrospection =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

std::atomic<int> g_created{0};

base::Result<GdkPixbuf*> load_logo() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    if (!loader || !gdk_pixbuf_loader_write(loader, kLogoPng, sizeof kLogoPng, &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
        std::string text = std::string("cannot decode the tray image: ") + (error ? error->message : "no PNG loader");
        if (error) g_error_free(error);
        if (loader) g_object_unref(loader);
        return base::fail(text);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    if (!pixbuf) return base::fail("cannot decode the tray image");
    return pixbuf;
}

// A session bus is only used when one is configured: GLib would otherwise
// try to start one through dbus-launch, which is not ours to do.
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::string bus = std::string(runtime) + "/bus";
    return g_file_test(bus.c_str(), G_FILE_TEST_EXISTS);
}

// The session bus, if a StatusNotifierWatcher is on it.
GDBusConnection* bus_with_watcher() {
    if (!session_bus_configured()) return nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return nullptr;
    // A session bus that goes away takes the icon with it, not the program
    // (GLib's shared connection would otherwise raise SIGTERM).
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has_owner = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &has_owner);
        g_variant_unref(reply);
    }
    if (!has_owner) {
        g_object_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace

struct Tray::Impl {
    TrayActions actions;
    GdkPixbuf* logo = nullptr;
    GtkWidget* menu = nullptr;
    std::string text;

    GtkStatusIcon* status_icon = nullptr;

    GDBusConnection* bus = nullptr;
    GCancellable* cancellable = nullptr;
    std::string bus_name;
    guint object_id = 0, own_id = 0, watch_id = 0;
    bool name_acquired = false, watcher_present = false, registered = false;

    ~Impl() {
        if (cancellable) {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        }
        if (watch_id) g_bus_unwatch_name(watch_id);
        if (own_id) g_bus_unown_name(own_id);
        if (object_id) g_dbus_connection_unregister_object(bus, object_id);
        if (bus) g_object_unref(bus);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (status_icon) {
            g_signal_handlers_disconnect_by_data(status_icon, this);
            gtk_status_icon_set_visible(status_icon, FALSE);
            g_object_unref(status_icon);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (menu) gtk_widget_destroy(menu);
        if (logo) g_object_unref(logo);
    }

    void popup_at(int x, int y) {
        GdkWindow* root = gdk_get_default_root_window();
        int scale = root ? gdk_window_get_scale_factor(root) : 1;
        if (scale < 1) scale = 1;
        GdkRectangle at{x / scale, y / scale, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    }

    GVariant* icon_pixmap() const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        int w = gdk_pixbuf_get_width(logo), h = gdk_pixbuf_get_height(logo);
        int stride = gdk_pixbuf_get_rowstride(logo), channels = gdk_pixbuf_get_n_channels(logo);
        bool alpha = gdk_pixbuf_get_has_alpha(logo);
        const guchar* pixels = gdk_pixbuf_read_pixels(logo);
        // ARGB32 in network byte order.
        std::vector<guint8> argb(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                guint8* d = &argb[(static_cast<size_t>(y) * w + x) * 4];
                d[0] = alpha ? p[3] : 255;
                d[1] = p[0];
                d[2] = p[1];
                d[3] = p[2];
            }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", w, h, bytes);
        return g_variant_builder_end(&builder);
    }

    void register_with_watcher();
};

namespace {

GtkWidget* build_menu(const std::string& text, Tray::Impl* impl) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* impl = static_cast<Tray::Impl*>(data);
                         if (impl->actions.quit) impl->actions.quit();
                     }),
                     impl);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show_all(menu);
    return menu;
}

void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                  GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<Tray::Impl*>(data);
    std::string_view name = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
        if (impl->actions.activate) impl->actions.activate();
    } else if (name == "ContextMenu") {
        gint x = 0, y = 0;
        g_variant_get(params, "(ii)", &x, &y);
        impl->popup_at(x, y);
    }
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GError** error, gpointer data) {
    auto* impl = static_cast<Tray::Impl*>(data);
    std::string_view name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(base::kIdentifier);
    if (name == "Title") return g_variant_new_string(base::kProductName);
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
    if (name == "IconPixmap") return impl->icon_pixmap();
    if (name == "ToolTip") return g_variant_new_parsed("('', @a(iiay) [], '', '')");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

const GDBusInterfaceVTable kItemVTable = {on_item_call, on_item_property, nullptr, {}};

}  // namespace

void Tray::Impl::register_with_watcher() {
    if (!name_acquired || !watcher_present) return;
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) g_variant_unref(reply);
            if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(error);
                return;  // the icon is gone
            }
            auto* impl = static_cast<Tray::Impl*>(data);
            impl->registered = reply != nullptr;
            if (error) {
                base::log_write(base::LogLevel::warn, kLogTarget,
                               std::string("the status notifier watcher refused the icon: ") + error->message);
                g_error_free(error);
            } else {
                base::log_write(base::LogLevel::debug, kLogTarget, "icon registered with the status notifier watcher");
            }
        },
        this);
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

base::Result<std::unique_ptr<Tray>> Tray::create(const std::string& quit_text, TrayActions actions) {
    auto impl = std::make_unique<Impl>();
    impl->actions = std::move(actions);
    auto logo = load_logo();
    if (!logo) return base::fail(logo.error());
    impl->logo = *logo;
    impl->text = quit_text;
    impl->menu = build_menu(quit_text, impl.get());
    Impl* raw = impl.get();

    if (GDBusConnection* bus = bus_with_watcher()) {
        impl->bus = bus;
        impl->cancellable = g_cancellable_new();
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemIntrospection, &error);
        if (node) {
            impl->object_id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &kItemVTable,
                                                                raw, nullptr, &error);
            g_dbus_node_info_unref(node);
        }
        if (!impl->object_id) {
            std::string text = std::string("cannot export the tray icon: ") + (error ? error->message : "");
            if (error) g_error_free(error);
            return base::fail(text);
        }
        impl->bus_name = std::string(kItemInterface) + "-" + std::to_string(::getpid()) + "-1";
        impl->own_id = g_bus_own_name_on_connection(
            bus, impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, gpointer data) {
                auto* impl = static_cast<Impl*>(data);
                impl->name_acquired = true;
                impl->register_with_watcher();
            },
            +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->name_acquired = false; },
            raw, nullptr);
        // The watcher restarts with its panel; the icon registers again.
        impl->watch_id = g_bus_watch_name_on_connection(
            bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
                auto* impl = static_cast<Impl*>(data);
                impl->watcher_present = true;
                impl->register_with_watcher();
            },
            +[](GDBusConnection*, const gchar*, gpointer data) {
                auto* impl = static_cast<Impl*>(data);
                impl->watcher_present = false;
                impl->registered = false;
            },
            raw, nullptr);
        base::log_write(base::LogLevel::debug, kLogTarget, "tray icon as a StatusNotifierItem");
    } else {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        impl->status_icon = gtk_status_icon_new_from_pixbuf(impl->logo);
        if (!impl->status_icon) return base::fail("cannot create the tray icon");
        gtk_status_icon_set_title(impl->status_icon, base::kProductName);
        g_signal_connect(impl->status_icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                             auto* impl = static_cast<Impl*>(data);
                             if (impl->actions.activate) impl->actions.activate();
                         }),
                         raw);
        g_signal_connect(impl->status_icon, "popup-menu",
                         G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint32 time, gpointer data) {
                             auto* impl = static_cast<Impl*>(data);
                             gtk_menu_popup(GTK_MENU(impl->menu), nullptr, nullptr, gtk_status_icon_position_menu,
                                            icon, button, time);
                         }),
                         raw);
        G_GNUC_END_IGNORE_DEPRECATIONS
        base::log_write(base::LogLevel::debug, kLogTarget, "tray icon as a GtkStatusIcon (no status notifier watcher)");
    }
    ++g_created;
    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

base::Status Tray::set_menu(const std::string& quit_text) {
    GtkWidget* menu = build_menu(quit_text, impl_.get());
    if (!menu) return base::fail("cannot create the tray menu");
    if (impl_->menu) gtk_widget_destroy(impl_->menu);
    impl_->menu = menu;
    impl_->text = quit_text;
    return base::ok();
}

const char* Tray::kind() const { return impl_->status_icon ? "GtkStatusIcon" : "StatusNotifierItem"; }

bool Tray::shown_by_host() const {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (impl_->status_icon) return gtk_status_icon_is_embedded(impl_->status_icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return impl_->registered;
}

std::string Tray::menu_text() const { return impl_->text; }

void Tray::popup_menu_for_test() { impl_->popup_at(10, 10); }

void* Tray::native_menu() const { return impl_->menu; }

void* Tray::native_status_icon() const { return impl_->status_icon; }

int Tray::created_count() { return g_created.load(); }

}  // namespace shell::gtk

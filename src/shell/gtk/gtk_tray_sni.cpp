// The tray icon as a StatusNotifierItem written over GDBus. It says
// ItemIsMenu=false and exports no menu, so the host sends Activate on a left
// click and ContextMenu on a right click, and the program pops its own menu.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/identity.hpp"
#include "base/log.hpp"
#include "base/session_bus.hpp"
#include "shell/gtk/gtk_tray_impl.hpp"

namespace shell::gtk {

namespace {

// The watcher's bus name also serves as the interface name in the RegisterStatusNotifierItem call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";

// start() exports only interfaces[0] of this XML, so it must stay a single interface. Every
// property is read-only and is answered by on_property. Only Activate and ContextMenu are acted on
// in on_call.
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

// Three flags track registration. name_acquired_ and watcher_present_ are set by the bus
// callbacks, and registered_ holds the outcome of the last RegisterStatusNotifierItem call. A
// registration is attempted only while the first two are both true.
class StatusNotifierItem final : public TrayIcon {
public:
    // Takes over the caller's reference on `bus`. The cancellable lets the destructor abort a
    // registration call that is still in flight.
    StatusNotifierItem(Tray::Impl& tray, GDBusConnection* bus)
        : tray_(tray), bus_(bus), cancellable_(g_cancellable_new()) {}

    ~StatusNotifierItem() override {
        // Cancelling first makes a pending registration reply arrive as CANCELLED, and that
        // callback then returns without touching this object. Unwatching and unowning next stops
        // the name callbacks that carry `this`.
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
        if (watch_id_) g_bus_unwatch_name(watch_id_);
        if (own_id_) g_bus_unown_name(own_id_);
        if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
        g_object_unref(bus_);
    }

    const char* kind() const override { return "StatusNotifierItem"; }
    bool shown_by_host() const override { return registered_; }

    // Exports the item, owns its bus name and follows the watcher.
    base::Status start() {
        GError* error = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemIntrospection, &error);
        if (node) {
            // `this` becomes the user data of on_call and on_property, so the object must stay
            // registered no longer than it lives; the destructor unregisters it.
            object_id_ =
                g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &kVTable, this, nullptr, &error);
            g_dbus_node_info_unref(node);
        }
        if (!object_id_) {
            std::string text = std::string("cannot export the tray icon: ") + (error ? error->message : "");
            if (error) g_error_free(error);
            return base::fail(text);
        }
        // The name has the form "<interface>-<pid>-1". For pid 4242 it is
        // "org.kde.StatusNotifierItem-4242-1", unique per process on the bus.
        bus_name_ = std::string(kItemInterface) + "-" + std::to_string(::getpid()) + "-1";
        // Registration needs both the owned name and a watcher. Whichever of the two callbacks
        // arrives second makes the call. Losing the name clears only name_acquired_, not
        // registered_.
        own_id_ = g_bus_own_name_on_connection(
            bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, gpointer data) {
                auto* self = static_cast<StatusNotifierItem*>(data);
                self->name_acquired_ = true;
                self->register_with_watcher();
            },
            +[](GDBusConnection*, const gchar*, gpointer data) {
                static_cast<StatusNotifierItem*>(data)->name_acquired_ = false;
            },
            this, nullptr);
        // The watcher restarts with its panel; the icon registers again.
        watch_id_ = g_bus_watch_name_on_connection(
            bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
                auto* self = static_cast<StatusNotifierItem*>(data);
                self->watcher_present_ = true;
                self->register_with_watcher();
            },
            +[](GDBusConnection*, const gchar*, gpointer data) {
                // A vanished watcher drops the registration. The next appearance sets the flag
                // again and registers anew.
                auto* self = static_cast<StatusNotifierItem*>(data);
                self->watcher_present_ = false;
                self->registered_ = false;
            },
            this, nullptr);
        return base::ok();
    }

private:
    void register_with_watcher() {
        // Quiet no-op until both conditions hold; each callback that sets one of them calls here
        // again.
        if (!name_acquired_ || !watcher_present_) return;
        g_dbus_connection_call(
            bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
            g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (reply) g_variant_unref(reply);
                // CANCELLED comes only from the destructor's g_cancellable_cancel, after which
                // `data` points at a destroyed object. The return must therefore come before
                // `data` is cast.
                if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                    g_error_free(error);
                    return;  // the icon is gone
                }
                auto* self = static_cast<StatusNotifierItem*>(data);
                // A failed call, timeout included (5000 ms above), leaves the icon unregistered
                // until the watcher reappears.
                self->registered_ = reply != nullptr;
                if (error) {
                    base::log_write(base::LogLevel::warn, kTrayLogTarget,
                                    std::string("the status notifier watcher refused the icon: ") + error->message);
                    g_error_free(error);
                } else {
                    base::log_write(base::LogLevel::debug, kTrayLogTarget,
                                    "icon registered with the status notifier watcher");
                }
            },
            this);
    }

    // The logo as the item's one pixmap: ARGB32 in network byte order.
    GVariant* icon_pixmap() const {
        GdkPixbuf* logo = tray_.logo;
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        // Rows are addressed through the rowstride because a pixbuf row can be padded beyond width
        // times channels. The loop reads 8-bit samples as 3 (RGB) or 4 (RGBA) channels.
        int w = gdk_pixbuf_get_width(logo), h = gdk_pixbuf_get_height(logo);
        int stride = gdk_pixbuf_get_rowstride(logo), channels = gdk_pixbuf_get_n_channels(logo);
        bool alpha = gdk_pixbuf_get_has_alpha(logo);
        const guchar* pixels = gdk_pixbuf_read_pixels(logo);
        std::vector<guint8> argb(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                guint8* d = &argb[(static_cast<size_t>(y) * w + x) * 4];
                // Each RGBA pixel is reordered to A, R, G, B: (10, 20, 30, 128) becomes the bytes
                // 128, 10, 20, 30. Pixels without alpha get 255.
                d[0] = alpha ? p[3] : 255;
                d[1] = p[0];
                d[2] = p[1];
                d[3] = p[2];
            }
        // g_variant_new_fixed_array copies the bytes, so the local vector may go out of scope
        // afterwards.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", w, h, bytes);
        return g_variant_builder_end(&builder);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        std::string_view name = method;
        // Every method gets an empty reply at once, before any action runs, so the host never
        // waits on activate or the menu. SecondaryActivate and Scroll are answered and otherwise
        // ignored.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (name == "Activate") {
            if (self->tray_.actions.activate) self->tray_.actions.activate();
        } else if (name == "ContextMenu") {
            gint x = 0, y = 0;
            // ContextMenu's x and y are screen coordinates, passed to popup_at, which treats them
            // as physical pixels and scales them down.
            g_variant_get(params, "(ii)", &x, &y);
            self->tray_.popup_at(x, y);
        }
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        std::string_view name = property;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(base::kIdentifier);
        if (name == "Title") return g_variant_new_string(base::kProductName);
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        // Empty icon names leave IconPixmap as the only image for the host to draw.
        if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName")
            return g_variant_new_string("");
        if (name == "IconPixmap") return self->icon_pixmap();
        if (name == "ToolTip") return g_variant_new_parsed("('', @a(iiay) [], '', '')");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        // Any name outside the introspection XML gets the standard unknown-property D-Bus error.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    // No set_property handler is given, since every property is declared read-only.
    static constexpr GDBusInterfaceVTable kVTable = {on_call, on_property, nullptr, {}};

    Tray::Impl& tray_;
    GDBusConnection* bus_;
    GCancellable* cancellable_;
    std::string bus_name_;
    guint object_id_ = 0, own_id_ = 0, watch_id_ = 0;
    bool name_acquired_ = false, watcher_present_ = false, registered_ = false;
};

}  // namespace

// Returns the shared session connection with one reference that belongs to the caller, or null
// when there is no bus or no watcher.
GDBusConnection* bus_with_watcher() {
    if (!base::session_bus_present()) return nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return nullptr;
    // A session bus that goes away takes the icon with it, not the program
    // (GLib's shared connection would otherwise raise SIGTERM).
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // Asks the bus daemon whether anyone owns the watcher name, waiting at most 2000 ms. A failed
    // or timed-out call leaves has_owner FALSE, and the bus reference is then released.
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

// When start() fails, the unique_ptr destroys the item. That releases the bus reference and the
// cancellable and skips the ids that are still 0.
base::Result<std::unique_ptr<TrayIcon>> make_status_notifier_item(Tray::Impl& tray, GDBusConnection* bus) {
    auto item = std::make_unique<StatusNotifierItem>(tray, bus);
    if (auto started = item->start(); !started) return base::fail(started.error());
    base::log_write(base::LogLevel::debug, kTrayLogTarget, "tray icon as a StatusNotifierItem");
    return std::unique_ptr<TrayIcon>(std::move(item));
}

}  // namespace shell::gtk

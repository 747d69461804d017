// The tray icon for real, in this process: one icon however many pages ask
// for it, embedded in a real XEmbed tray (trayer) where left and right
// clicks split; and a StatusNotifierItem on a private session bus when a
// watcher is there.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "desktop_fixture.hpp"
#include "shell/gtk/gtk_tray.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using gtk_test::call_from;
using gtk_test::Desktop;
using gtk_test::has_program;
using gtk_test::run_command;
using gtk_test::spawn;
using gtk_test::spin_until;
using gtk_test::stop;

// Hides the window and waits until the X server has unmapped it.
void hide_window(GtkWindow* window) {
    gtk_widget_hide(GTK_WIDGET(window));
    spin_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(window)); }, 5s);
    gdk_display_sync(gdk_display_get_default());
}

// Waits until no pointer grab is left in this process, and the X server has
// taken the release in.
void wait_pointer_released() {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    spin_until([&] { return !gdk_display_device_is_grabbed(display, pointer); }, 5s);
    gdk_display_sync(display);
}

TEST_F(Desktop, ThreeTabsLeaveOneTrayIconWhoseClicksSplitLeftFromRight) {
    if (has_program("trayer"))
        trayer_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64",
                         "--heighttype", "pixel", "--height", "32", "--SetDockType", "true"},
                        {}, root_ / "trayer.log");
    ASSERT_TRUE(main_shown());
    const int icons_before = shell::gtk::Tray::created_count();
    for (auto [id, name] : {std::pair{"1", "local"}, {"2", "staging"}, {"3", "production"}})
        ASSERT_EQ(open_tab(id, name), R"({"code":0,"data":null,"msg":null})");
    for (const char* label : {"main", "1", "2", "3"}) ASSERT_TRUE(loaded(label)) << label;
    // The pages' own start-up calls come first (a page built without the
    // tray call leaves nothing to wait for).
    spin_until([&] {
        for (const char* label : {"main", "1", "2", "3"})
            if (!calls_->finished(label, "init_tray")) return false;
        return true;
    }, 10s);
    // Every page asks for the tray, as each does at start; the last text wins.
    int n = 0;
    for (const char* label : {"main", "1", "2", "3"})
        ASSERT_EQ(call_from(view(label), "init_tray", "{text: 'Quit " + std::to_string(++n) + "'}"),
                  R"({"code":0,"data":null,"msg":null})");
    ASSERT_NE(shell().tray(), nullptr);
    EXPECT_EQ(shell::gtk::Tray::created_count() - icons_before, 1);
    EXPECT_EQ(shell().tray()->menu_text(), "Quit 4");
    EXPECT_STREQ(shell().tray()->kind(), "GtkStatusIcon");

    if (trayer_ <= 0) GTEST_SKIP() << "trayer is not installed: clicks on the icon not checked";
    ASSERT_TRUE(spin_until([&] { return shell().tray()->shown_by_host(); }, 10s)) << "not embedded in trayer";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkRectangle area{};
    ASSERT_TRUE(gtk_status_icon_get_geometry(GTK_STATUS_ICON(shell().tray()->native_status_icon()), nullptr, &area,
                                             nullptr));
    G_GNUC_END_IGNORE_DEPRECATIONS
    const std::string at = std::to_string(area.x + area.width / 2) + " " + std::to_string(area.y + area.height / 2);
    auto* menu = GTK_WIDGET(shell().tray()->native_menu());

    hide_window(window());
    run_command("xdotool mousemove " + at + " click 3");
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(menu); }, 5s)) << "right click opened no menu";
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window()))) << "right click showed the window";
    gtk_menu_popdown(GTK_MENU(menu));
    spin_until([&] { return !gtk_widget_get_mapped(menu); }, 5s);

    wait_pointer_released();
    // A click can still meet the end of that grab when the machine is busy,
    // so one more click is allowed; the menu must stay shut either way.
    bool shown = false;
    for (int attempt = 0; attempt < 2 && !shown; ++attempt) {
        run_command("xdotool mousemove " + at + " click 1");
        shown = spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window())); }, 4s);
    }
    EXPECT_TRUE(shown) << "left click did not show the window";
    EXPECT_FALSE(spin_until([&] { return gtk_widget_get_mapped(menu); }, 300ms)) << "left click opened the menu";
    // Tabs are untouched by hiding and showing.
    EXPECT_EQ(call_from(view("main"), "tab_list", "{}").find(R"("id":"3")") != std::string::npos, true);

    // The menu's item ends the loop with status 0.
    auto items = gtk_container_get_children(GTK_CONTAINER(menu));
    ASSERT_NE(items, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
    g_list_free(items);
    EXPECT_EQ(shell().run(), 0);
}

// A private session bus with a stand-in StatusNotifierWatcher: the icon is
// then a StatusNotifierItem that registers itself, says it is no menu, and
// answers Activate (left click) and ContextMenu (right click) apart.
struct FakeWatcher {
    GDBusConnection* bus = nullptr;
    guint object_id = 0, own_id = 0;
    bool owned = false;
    std::string registered_service, registered_sender;

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            self->registered_service = service;
            self->registered_sender = sender;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    bool start(const std::string& address) {
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!bus) return false;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
            "</interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        object_id = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        own_id = g_bus_own_name_on_connection(
            bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeWatcher*>(data)->owned = true; },
            nullptr, this, nullptr);
        return spin_until([&] { return owned; }, 10s);
    }
    ~FakeWatcher() {
        if (own_id) g_bus_unown_name(own_id);
        if (object_id) g_dbus_connection_unregister_object(bus, object_id);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
    }

    // A call to the item, answered while the loop spins (the item lives in
    // this process too).
    GVariant* call_item(const char* interface, const char* method, GVariant* params) {
        struct Out {
            bool done = false;
            GVariant* reply = nullptr;
        } out;
        g_dbus_connection_call(
            bus, registered_service.c_str(), "/StatusNotifierItem", interface, method, params, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* src, GAsyncResult* res, gpointer data) {
                auto* o = static_cast<Out*>(data);
                o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
                o->done = true;
            },
            &out);
        spin_until([&] { return out.done; }, 10s);
        return out.reply;
    }
    GVariant* property(const char* name) {
        GVariant* r = call_item("org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!r) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(r, "(v)", &value);
        g_variant_unref(r);
        return value;
    }
};

TEST_F(Desktop, StatusNotifierItemWhenAWatcherIsOnTheBus) {
    if (!has_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    // Before the first loop iteration, so the page's own first init_tray
    // already finds the bus.
    const fs::path address_file = root_ / "bus-address";
    pid_t daemon = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, address_file);
    ASSERT_GT(daemon, 0);
    struct StopDaemon {
        pid_t pid;
        ~StopDaemon() { stop(pid); }
    } stop_daemon{daemon};
    std::string address;
    ASSERT_TRUE(gtk_test::wait_until([&] {
        std::ifstream in(address_file);
        std::getline(in, address);
        return address.rfind("unix:", 0) == 0;
    }, 10s));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    FakeWatcher watcher;
    ASSERT_TRUE(watcher.start(address));

    ASSERT_TRUE(main_shown());
    ASSERT_EQ(call_from(view("main"), "init_tray", "{text: 'Quit'}"), R"({"code":0,"data":null,"msg":null})");
    ASSERT_NE(shell().tray(), nullptr);
    EXPECT_STREQ(shell().tray()->kind(), "StatusNotifierItem");
    ASSERT_TRUE(spin_until([&] { return shell().tray()->shown_by_host(); }, 10s)) << "never registered";
    EXPECT_EQ(watcher.registered_service, "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");

    GVariant* is_menu = watcher.property("ItemIsMenu");
    ASSERT_NE(is_menu, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(is_menu));
    g_variant_unref(is_menu);
    EXPECT_EQ(watcher.property("Menu"), nullptr) << "a Menu property makes hosts open it on a left click";
    GVariant* pixmap = watcher.property("IconPixmap");
    ASSERT_NE(pixmap, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmap), 1u);
    gint w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmap, 0, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 129);
    EXPECT_EQ(g_variant_n_children(bytes), 128u * 129u * 4u);
    g_variant_unref(bytes);
    g_variant_unref(pixmap);

    auto* menu = GTK_WIDGET(shell().tray()->native_menu());
    hide_window(window());
    GVariant* r = watcher.call_item("org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 1200, 20));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(menu); }, 5s)) << "right click opened no menu";
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window())));
    gtk_menu_popdown(GTK_MENU(menu));
    spin_until([&] { return !gtk_widget_get_mapped(menu); }, 5s);

    r = watcher.call_item("org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 1200, 20));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window())); }, 5s));
    EXPECT_FALSE(spin_until([&] { return gtk_widget_get_mapped(menu); }, 200ms)) << "left click opened the menu";

    // A later page only replaces the menu.
    ASSERT_EQ(call_from(view("main"), "init_tray", "{text: 'Beenden'}"), R"({"code":0,"data":null,"msg":null})");
    EXPECT_EQ(shell().tray()->menu_text(), "Beenden");
    EXPECT_STREQ(shell().tray()->kind(), "StatusNotifierItem");
    program_.reset();  // the icon leaves the bus before the bus goes
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace

// The window lifecycle for real, under an X server with a window manager
// (scripts/test runs Xvfb + openbox; skipped without a display):
// - in this process: one tray icon however many pages ask for it, embedded
//   in a real XEmbed tray (trayer) where left and right clicks split; tab
//   views covering the client area after a resize; a screenshot with two
//   tabs open;
// - the built program itself (`keyvale` beside this test program), with
//   its own XDG folders: a close request through the window manager hides
//   the window and the process lives on; a second launch exits 0 and shows
//   the first window; SIGTERM writes the window's last size, which the next
//   start applies.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "shell/assets.hpp"
#include "shell/window_state.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_tray.hpp"
#include "gtk_test_support.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// --- helpers ---------------------------------------------------------------

using gtk_test::run_js;
using gtk_test::spin_for;
using gtk_test::spin_until;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A command through the view's own bridge, as its page sends it, with the
// result as JSON text. The reply is one string, "s" + a string value or
// "j" + the JSON text of any other value; untagged JSON text is taken as is.
std::string call_from(void* view, const std::string& cmd, const std::string& args_json) {
    auto r = run_js(view, "try { const v = await window.webkit.messageHandlers.keyvale.postMessage({cmd: '" + cmd +
                              "', args: " + args_json +
                              "}); if (typeof v !== 'string') return JSON.stringify(v);"
                              " if (v.startsWith('j')) return v.slice(1);"
                              " if (v.startsWith('s')) return JSON.stringify(v.slice(1));"
                              " return v; } catch (e) { return 'error: ' + e.message; }");
    return r.value_or("no result");
}

std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

fs::path temp_root(const std::string& name) {
    auto dir = fs::temp_directory_path() / ("keyvale-lc-" + std::to_string(getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir;
}

fs::path artifacts_folder() {
    const char* a = std::getenv("KEYVALE_ARTIFACTS");
    fs::path dir = a && *a ? fs::path(a) : fs::path("/work/main/artifacts");
    fs::create_directories(dir);
    return dir;
}

bool has_program(const char* name) { return !run_command(std::string("command -v ") + name).empty(); }

// Starts a program with extra environment; its output goes to `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env,
            const fs::path& log) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) {
        if (v)
            merged[k] = *v;
        else
            merged.erase(k);
    }
    std::vector<std::string> env_text;
    for (auto& [k, v] : merged) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status, or nothing if the process still runs after `limit`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> status;
    wait_until(
        [&] {
            int s = 0;
            if (waitpid(pid, &s, WNOHANG) == pid) status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            return status.has_value();
        },
        limit);
    return status;
}

void stop(pid_t pid) {
    if (pid <= 0 || kill(pid, SIGTERM) != 0) return;  // already ended and reaped
    if (!wait_exit(pid, 10s)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

struct XWindow {
    std::string id;
    int width = 0, height = 0;
    std::string map_state;
};

std::optional<XWindow> x_window_info(const std::string& id) {
    std::string info = run_command("xwininfo -id " + id + " 2>/dev/null");
    std::smatch m;
    XWindow w;
    w.id = id;
    if (!std::regex_search(info, m, std::regex(R"(Width: (\d+))"))) return std::nullopt;
    w.width = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex(R"(Height: (\d+))"))) w.height = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex(R"(Map State: (\w+))"))) w.map_state = m[1];
    return w;
}

// The shown window titled "Keyvale" of a process.
std::optional<std::string> visible_window_of(pid_t pid, std::chrono::milliseconds limit) {
    std::string id;
    wait_until(
        [&] {
            std::istringstream ids(
                run_command("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^Keyvale$' 2>/dev/null"));
            ids >> id;
            return !id.empty();
        },
        limit);
    if (id.empty()) return std::nullopt;
    // Let the window manager finish taking the new window in: a request
    // made at once can be undone by the window's own first configuration.
    std::this_thread::sleep_for(1500ms);
    return id;
}

// --- in this process -----------------------------------------------------

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        // No session bus: the tray is an XEmbed GtkStatusIcon, which trayer hosts.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "cannot open the display";
        root_ = temp_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
        shell::gtk::GtkOptions options;
        options.title = "Keyvale";
        options.data_dir = (root_ / "data").string();
        options.cache_dir = (root_ / "cache").string();
        shell_ = std::make_unique<shell::gtk::GtkShell>(options);
        core_ = std::make_unique<app::App>(*shell_);
        shell_->attach(*core_);
        shell_->remove_native_frame();
    }
    void TearDown() override {
        spin_for(300ms);  // let running commands settle before the pool waits for them
        core_.reset();
        shell_.reset();
        if (trayer_ > 0) stop(trayer_);
        if (!root_.empty()) fs::remove_all(root_.parent_path());
    }

    GtkWindow* window() { return GTK_WINDOW(shell_->native_window()); }
    void* view(const std::string& label) { return shell_->native_view(label); }
    bool loaded(const std::string& label) {
        return spin_until([&] {
            void* v = view(label);
            return v && !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(v));
        });
    }
    bool main_shown() { return spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window())); }) && loaded("main"); }
    std::string open_tab(const std::string& id, const std::string& name) {
        return call_from(view("main"), "tab_change", "{tab: {id: '" + id + "', name: '" + name + "'}}");
    }

    fs::path root_;
    pid_t trayer_ = -1;
    std::unique_ptr<shell::gtk::GtkShell> shell_;
    std::unique_ptr<app::App> core_;
};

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
    spin_for(1500ms);  // the pages' own start-up calls come first
    // Every page asks for the tray, as each does at start; the last text wins.
    int n = 0;
    for (const char* label : {"main", "1", "2", "3"})
        ASSERT_EQ(call_from(view(label), "init_tray", "{text: 'Quit " + std::to_string(++n) + "'}"),
                  R"({"code":0,"data":null,"msg":null})");
    ASSERT_NE(shell_->tray(), nullptr);
    EXPECT_EQ(shell::gtk::Tray::created_count() - icons_before, 1);
    EXPECT_EQ(shell_->tray()->menu_text(), "Quit 4");
    EXPECT_STREQ(shell_->tray()->kind(), "GtkStatusIcon");

    if (trayer_ <= 0) GTEST_SKIP() << "trayer is not installed: clicks on the icon not checked";
    ASSERT_TRUE(spin_until([&] { return shell_->tray()->shown_by_host(); }, 10s)) << "not embedded in trayer";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkRectangle area{};
    ASSERT_TRUE(gtk_status_icon_get_geometry(GTK_STATUS_ICON(shell_->tray()->native_status_icon()), nullptr, &area,
                                             nullptr));
    G_GNUC_END_IGNORE_DEPRECATIONS
    const std::string at = std::to_string(area.x + area.width / 2) + " " + std::to_string(area.y + area.height / 2);
    auto* menu = GTK_WIDGET(shell_->tray()->native_menu());

    gtk_widget_hide(GTK_WIDGET(window()));
    spin_for(300ms);
    run_command("xdotool mousemove " + at + " click 3");
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(menu); }, 5s)) << "right click opened no menu";
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window()))) << "right click showed the window";
    gtk_menu_popdown(GTK_MENU(menu));
    spin_until([&] { return !gtk_widget_get_mapped(menu); }, 5s);

    spin_for(500ms);  // the menu's pointer grab is released
    // A click can still meet the end of that grab when the machine is busy,
    // so one more click is allowed; the menu must stay shut either way.
    bool shown = false;
    for (int attempt = 0; attempt < 2 && !shown; ++attempt) {
        run_command("xdotool mousemove " + at + " click 1");
        shown = spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window())); }, 4s);
    }
    EXPECT_TRUE(shown) << "left click did not show the window";
    spin_for(300ms);
    EXPECT_FALSE(gtk_widget_get_mapped(menu)) << "left click opened the menu";
    // Tabs are untouched by hiding and showing.
    EXPECT_EQ(call_from(view("main"), "tab_list", "{}").find(R"("id":"3")") != std::string::npos, true);

    // The menu's item ends the loop with status 0.
    auto items = gtk_container_get_children(GTK_CONTAINER(menu));
    ASSERT_NE(items, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
    g_list_free(items);
    spin_for(200ms);
    EXPECT_EQ(shell_->run(), 0);
}

TEST_F(Desktop, TabViewsCoverTheClientAreaAfterAResize) {
    // Before the window is on a monitor the scale factor falls back to 1.
    EXPECT_EQ(shell_->scale_factor(), 1.0);
    ASSERT_TRUE(main_shown());
    ASSERT_EQ(open_tab("1", "local"), R"({"code":0,"data":null,"msg":null})");
    ASSERT_EQ(open_tab("2", "staging"), R"({"code":0,"data":null,"msg":null})");
    ASSERT_TRUE(loaded("1") && loaded("2"));
    gtk_window_resize(window(), 1100, 760);
    ASSERT_TRUE(spin_until([&] {
        int w = 0, h = 0;
        gtk_window_get_size(window(), &w, &h);
        return w == 1100 && h == 760;
    }, 10s));
    auto client = shell_->client_size();
    EXPECT_EQ(client.width, 1100);
    EXPECT_EQ(client.height, 760);
    for (const char* label : {"main", "1", "2"}) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(shell_->show_view(label));
        GtkWidget* w = GTK_WIDGET(view(label));
        EXPECT_TRUE(spin_until([&] {
            return gtk_widget_get_allocated_width(w) == 1100 && gtk_widget_get_allocated_height(w) == 760;
        }, 10s)) << gtk_widget_get_allocated_width(w) << "x" << gtk_widget_get_allocated_height(w);
        std::string inner;
        spin_until([&] {
            inner = run_js(view(label), "return window.innerWidth + 'x' + window.innerHeight;").value_or("");
            return inner == "1100x760";
        }, 10s);
        EXPECT_EQ(inner, "1100x760");
    }
}

TEST_F(Desktop, EachLoadOfTheHomeViewShowsTheWindowButTabLoadsDoNot) {
    ASSERT_TRUE(main_shown());
    ASSERT_EQ(open_tab("1", "local"), R"({"code":0,"data":null,"msg":null})");
    ASSERT_TRUE(loaded("1"));
    gtk_widget_hide(GTK_WIDGET(window()));
    webkit_web_view_reload(WEBKIT_WEB_VIEW(view("1")));
    spin_until([&] { return webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view("1"))); }, 2s);
    ASSERT_TRUE(loaded("1"));
    spin_for(500ms);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window()))) << "a tab's load showed the window";
    webkit_web_view_reload(WEBKIT_WEB_VIEW(view("main")));
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window())); }, 10s))
        << "reloading the home view left the window hidden";
}

// The picture is the visible tab's web view as WebKit renders it: the page
// draws the whole client area (frame and tab bar included), and a window of a
// test running beside this one cannot get in front of it.
TEST_F(Desktop, ScreenshotWithTwoTabsOpen) {
    if (shell::serve_asset("/index.html").status != 200) GTEST_SKIP() << "built without the page: no tab bar to show";
    ASSERT_TRUE(main_shown());
    ASSERT_EQ(open_tab("1", "local"), R"({"code":0,"data":null,"msg":null})");
    ASSERT_EQ(open_tab("2", "staging"), R"({"code":0,"data":null,"msg":null})");
    ASSERT_TRUE(loaded("1") && loaded("2"));
    // The tab bar of the visible page lists both tabs.
    std::string bar;
    spin_until([&] {
        bar = run_js(view("2"), "return document.body.innerText;").value_or("");
        return bar.find("local") != std::string::npos && bar.find("staging") != std::string::npos;
    }, 10s);
    EXPECT_NE(bar.find("local"), std::string::npos) << bar;
    EXPECT_NE(bar.find("staging"), std::string::npos) << bar;
    spin_for(1500ms);  // first paint comes after the load

    cairo_surface_t* surface = gtk_test::snapshot(view("2"));
    ASSERT_NE(surface, nullptr);
    fs::path file = artifacts_folder() / "tabs-two-open.png";
    fs::remove(file);
    EXPECT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(surface), 860);
    EXPECT_EQ(cairo_image_surface_get_height(surface), 600);
    cairo_surface_destroy(surface);
    EXPECT_GT(fs::file_size(file), 2000u) << "a blank picture";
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
    ASSERT_TRUE(wait_until([&] {
        std::ifstream in(address_file);
        std::getline(in, address);
        return address.rfind("unix:", 0) == 0;
    }, 10s));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    FakeWatcher watcher;
    ASSERT_TRUE(watcher.start(address));

    ASSERT_TRUE(main_shown());
    ASSERT_EQ(call_from(view("main"), "init_tray", "{text: 'Quit'}"), R"({"code":0,"data":null,"msg":null})");
    ASSERT_NE(shell_->tray(), nullptr);
    EXPECT_STREQ(shell_->tray()->kind(), "StatusNotifierItem");
    ASSERT_TRUE(spin_until([&] { return shell_->tray()->shown_by_host(); }, 10s)) << "never registered";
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

    auto* menu = GTK_WIDGET(shell_->tray()->native_menu());
    gtk_widget_hide(GTK_WIDGET(window()));
    spin_for(200ms);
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
    spin_for(200ms);
    EXPECT_FALSE(gtk_widget_get_mapped(menu)) << "left click opened the menu";

    // A later page only replaces the menu.
    ASSERT_EQ(call_from(view("main"), "init_tray", "{text: 'Beenden'}"), R"({"code":0,"data":null,"msg":null})");
    EXPECT_EQ(shell_->tray()->menu_text(), "Beenden");
    EXPECT_STREQ(shell_->tray()->kind(), "StatusNotifierItem");
    shell_.reset();  // the icon leaves the bus before the bus goes
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// --- the built program ----------------------------------------------------

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        if (!has_program("xdotool") || !has_program("xwininfo")) GTEST_SKIP() << "xdotool and xwininfo are needed";
        exe_ = fs::canonical("/proc/self/exe").parent_path() / "keyvale";
        if (!fs::exists(exe_)) GTEST_SKIP() << exe_ << " is not built";
        // Short: the single-instance socket path must fit a Unix socket address.
        root_ = temp_root("p" + std::to_string(++launches_));
        for (auto* d : {"config", "data", "runtime", "cache"}) {
            fs::create_directories(root_ / d);
            fs::permissions(root_ / d, fs::perms::owner_all, fs::perm_options::replace);
        }
        env_ = {{"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_CACHE_HOME", (root_ / "cache").string()},
                {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    }
    void TearDown() override {
        for (pid_t p : started_) stop(p);
        if (!root_.empty()) fs::remove_all(root_.parent_path());
    }
    pid_t launch() {
        pid_t p = spawn({exe_.string()}, env_, root_ / "program.log");
        if (p > 0) started_.push_back(p);
        return p;
    }
    std::string program_log() {
        std::ifstream in(root_ / "program.log");
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path state_file() { return root_ / "config" / "org.keyvale.app" / ".window-state.json"; }

    fs::path exe_, root_;
    std::map<std::string, std::optional<std::string>> env_;
    std::vector<pid_t> started_;
    static inline int launches_ = 0;
};

TEST_F(Program, CloseHidesTheWindowAndASecondLaunchShowsIt) {
    pid_t first = launch();
    ASSERT_GT(first, 0);
    auto id = visible_window_of(first, 30s);
    ASSERT_TRUE(id) << program_log();

    // Alt+F4: the window manager sends WM_DELETE_WINDOW. Other tests' windows
    // may take the focus in between, so a second try is allowed.
    bool hidden = false;
    for (int attempt = 0; attempt < 2 && !hidden; ++attempt) {
        run_command("xdotool windowactivate --sync " + *id + " >/dev/null 2>&1; xdotool key --clearmodifiers alt+F4");
        hidden = wait_until([&] { return x_window_info(*id)->map_state != "IsViewable"; }, 5s);
    }
    EXPECT_TRUE(hidden) << "the close request did not hide the window";
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(wait_exit(first, 0ms)) << "the process ended on a close request";
    EXPECT_EQ(x_window_info(*id)->map_state, "IsUnMapped");

    // The running copy's log has grown past the size limit meanwhile; the
    // second launch must not delete it from under the running copy.
    const fs::path log_file = root_ / "data" / "org.keyvale.app" / "logs" / "Keyvale.log";
    ASSERT_TRUE(fs::exists(log_file));
    std::ofstream(log_file, std::ios::app) << std::string(50000, '.') << "\n";

    auto started = std::chrono::steady_clock::now();
    pid_t second = spawn({exe_.string()}, env_, root_ / "second.log");
    ASSERT_GT(second, 0);
    auto status = wait_exit(second, 10s);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(status) << "the second launch did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(wait_until([&] { return x_window_info(*id)->map_state == "IsViewable"; }, 10s))
        << "the first window was not shown again";
    EXPECT_FALSE(wait_exit(first, 0ms));
    std::ifstream log_in(log_file);
    std::string log_text((std::istreambuf_iterator<char>(log_in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log_text.find(std::string(50000, '.')), std::string::npos) << "the running copy's log was deleted";
    EXPECT_NE(log_text.find("another launch was handed over to this copy"), std::string::npos);

    kill(first, SIGTERM);
    auto end = wait_exit(first, 10s);
    ASSERT_TRUE(end) << "SIGTERM did not end the program";
    EXPECT_EQ(*end, 0);
}

TEST_F(Program, SigtermSavesTheLastSizeAndTheNextStartAppliesIt) {
    pid_t first = launch();
    ASSERT_GT(first, 0);
    auto id = visible_window_of(first, 30s);
    ASSERT_TRUE(id) << program_log();
    run_command("xdotool windowsize " + *id + " 1000 700");
    ASSERT_TRUE(wait_until([&] {
        auto w = x_window_info(*id);
        return w && w->width == 1000 && w->height == 700;
    }, 10s));
    std::this_thread::sleep_for(500ms);  // the configure event reaches the program

    kill(first, SIGTERM);
    auto status = wait_exit(first, 10s);
    ASSERT_TRUE(status) << "SIGTERM did not end the program";
    EXPECT_EQ(*status, 0);
    auto states = shell::read_window_states(state_file());
    ASSERT_EQ(states.count("main"), 1u) << "no window state written";
    const shell::WindowState& main = states["main"];
    EXPECT_EQ(main.width, 1000u);
    EXPECT_EQ(main.height, 700u);
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.decorated);
    EXPECT_FALSE(main.maximized);
    EXPECT_FALSE(main.fullscreen);
    EXPECT_EQ(main.prev_x, main.x);

    pid_t again = launch();
    auto id2 = visible_window_of(again, 30s);
    ASSERT_TRUE(id2) << program_log();
    auto w = x_window_info(*id2);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->width, 1000);
    EXPECT_EQ(w->height, 700);
}

// A log folder that cannot be made ends the start quietly: status 0, no window.
TEST_F(Program, UnusableLogFolderEndsTheStartQuietly) {
    std::ofstream(root_ / "data-is-a-file") << "not a folder";
    env_["XDG_DATA_HOME"] = (root_ / "data-is-a-file").string();
    pid_t p = launch();
    ASSERT_GT(p, 0);
    auto status = wait_exit(p, 10s);
    ASSERT_TRUE(status) << "the program kept running";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(run_command("xdotool search --all --pid " + std::to_string(p) + " --name '^Keyvale$' 2>/dev/null"), "");
}

}  // namespace

// The desktop window and its bridge, for real, under an X server with a
// window manager (scripts/test provides Xvfb + openbox). Skipped without a
// display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/desktop/desktop_program.hpp"
#include "desktop_fixture.hpp"
#include "gtk_test_support.hpp"
#include "process_support.hpp"
#include "shell/assets.hpp"
#include "support/redis_server.hpp"

namespace fs = std::filesystem;

namespace {

using gtk_test::spin_until;

// Runs `body` in the view; its text result, or "" when the script failed.
std::string js(void* view, const std::string& body) { return gtk_test::run_js(view, body).value_or(""); }

// A call as the page's bridge sends it (its JSON text), or as an object.
std::string bridge_call(const std::string& cmd, const std::string& args_json, bool as_text = true) {
    const std::string call = "{cmd: '" + cmd + "', args: " + args_json + "}";
    return "try { const t = await window.webkit.messageHandlers.keyvale.postMessage(" +
           (as_text ? "JSON.stringify(" + call + ")" : call) +
           "); const v = t[0] === 's' ? t.slice(1) : JSON.parse(t.slice(1));"
           " return JSON.stringify({ok: true, v}); } catch (e) { return JSON.stringify({ok: false, e: e.message}); }";
}

std::string temp_dir(const char* name) {
    auto dir = fs::temp_directory_path() / ("keyvale-spine-" + std::to_string(getpid())) / name;
    fs::create_directories(dir);
    return dir.string();
}

// The desktop program as `keyvale` starts it, on XDG folders of its own,
// shared by the suite's tests.
class Spine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY") || !shell::gtk::open_display()) return;
        gtk_test::use_own_xdg_folders(temp_dir("xdg"));
        auto started = app::desktop::start({"keyvale"});
        if (!started) {
            start_failure_ = started.error().reason;
            return;
        }
        program_ = std::move(*started);
        shell_ = &program_->shell();
        calls_ = std::make_unique<gtk_test::RecordingCore>(program_->core());
        shell_->attach(*calls_);
    }
    static void TearDownTestSuite() {
        // The pages' own calls may wait for the UI thread: let them end
        // before the core waits for them.
        if (calls_) spin_until([] { return calls_->running() == 0; }, std::chrono::seconds(10));
        shell_ = nullptr;
        program_.reset();
        calls_.reset();
    }
    void SetUp() override {
        if (!start_failure_.empty()) FAIL() << start_failure_;
        if (!shell_) GTEST_SKIP() << "no display";
    }
    static GtkWindow* window() { return GTK_WINDOW(shell_->native_window()); }
    static void* main_view() { return shell_->native_view("main"); }
    static bool main_ready() {
        return spin_until([] { return gtk_widget_get_visible(GTK_WIDGET(window())) &&
                                      !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(main_view())); });
    }

    static inline std::unique_ptr<app::desktop::Program> program_;
    static inline std::unique_ptr<gtk_test::RecordingCore> calls_;
    static inline shell::gtk::GtkShell* shell_ = nullptr;
    static inline std::string start_failure_;
};

TEST_F(Spine, WindowAppearsUndecoratedAt860x600OnlyAfterLoad) {
    // Not shown at creation: the first load shows it.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window())));
    ASSERT_TRUE(main_ready());
    EXPECT_FALSE(gtk_window_get_decorated(window()));
    EXPECT_STREQ(gtk_window_get_title(window()), "Keyvale");
    ASSERT_TRUE(spin_until([] {
        int w = 0, h = 0;
        gtk_window_get_size(window(), &w, &h);
        return w == 860 && h == 600;
    }));
}

TEST_F(Spine, WindowCannotBeMadeSmallerThanItsMinimum) {
    ASSERT_TRUE(main_ready());
    gtk_window_resize(window(), 500, 300);
    int w = 0, h = 0;
    EXPECT_FALSE(spin_until([&] {
        gtk_window_get_size(window(), &w, &h);
        return w < 860 || h < 600;
    }, std::chrono::milliseconds(500)));
    gtk_window_get_size(window(), &w, &h);
    EXPECT_GE(w, 860);
    EXPECT_GE(h, 600);
}

TEST_F(Spine, PageCallGetsItsResultAndFailureItsExactText) {
    ASSERT_TRUE(main_ready());
    for (bool as_text : {true, false}) {
        SCOPED_TRACE(as_text ? "call as JSON text" : "call as an object");
        EXPECT_EQ(js(main_view(), bridge_call("app_version", "{}", as_text)), R"({"ok":true,"v":"2.0.0-2"})");

        EXPECT_EQ(js(main_view(), bridge_call("emit_event", "{evt: 'x', data: 'y'}", as_text)),
                  R"({"ok":true,"v":{"code":0,"data":null,"msg":null}})");

        EXPECT_EQ(js(main_view(), bridge_call("emit_event", "{evt: 'change_theme', data: 5}", as_text)),
                  R"({"ok":false,"e":"invalid args `data` for command `emit_event`: expected a string"})");

        EXPECT_EQ(js(main_view(), bridge_call("no_such_command", "{}", as_text)),
                  R"({"ok":false,"e":"command no_such_command not found"})");
    }
    // Text that is no call object names no command.
    EXPECT_EQ(js(main_view(), "try { await window.webkit.messageHandlers.keyvale.postMessage('not json'); return 'no'; }"
                              " catch (e) { return e.message; }"),
              "a command call needs a `cmd` name");
}

TEST_F(Spine, EmitEventReachesEveryViewTheSenderIncluded) {
    ASSERT_TRUE(main_ready());
    ASSERT_TRUE(shell_->create_view("t1", "/#/", {860, 600}));
    void* other = shell_->native_view("t1");
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(other)); }));
    const std::string record =
        "window.__seen = []; window.__keyvaleEvent = (name, payload) => window.__seen.push({name, payload});"
        "await window.webkit.messageHandlers.keyvale.postMessage({cmd: 'app_version', args: {}}); return 1;";
    ASSERT_EQ(js(main_view(), record), "1");
    ASSERT_EQ(js(other, record), "1");

    // U+2028 and a closing script tag travel as data, not as script text.
    ASSERT_EQ(js(other, bridge_call("emit_event", R"({evt: 'change_theme', data: 'dark\u2028</script>'})")), R"({"ok":true,"v":{"code":0,"data":null,"msg":null}})");
    const std::string expected =
        "[{\"name\":\"emit-event\",\"payload\":{\"evt\":\"change_theme\",\"data\":\"dark\xE2\x80\xA8</script>\"}}]";
    for (void* view : {main_view(), other}) {
        std::string seen;
        spin_until([&] {
            seen = js(view, "return JSON.stringify(window.__seen);");
            return seen != "[]";
        }, std::chrono::seconds(5));
        EXPECT_EQ(seen, expected);
    }
    ASSERT_TRUE(shell_->close_view("t1"));
    ASSERT_TRUE(shell_->show_view("main"));
}

// A live stream's messages go to the view that opened it, and to no other.
TEST_F(Spine, StreamMessagesReachOnlyTheViewThatOpenedTheStream) {
    ASSERT_TRUE(main_ready());
    test_support::RedisServer redis;
    ASSERT_TRUE(shell_->create_view("t1", "/#/", {860, 600}));
    void* opener = shell_->native_view("t1");
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(opener)); }));
    const std::string record =
        "window.__seen = []; window.__keyvaleEvent = (name, payload) => window.__seen.push({name, payload});"
        "await window.webkit.messageHandlers.keyvale.postMessage({cmd: 'app_version', args: {}}); return 1;";
    ASSERT_EQ(js(main_view(), record), "1");
    ASSERT_EQ(js(opener, record), "1");

    const std::string info = "{id: 1, name: 'r', cluster: false, node: [{host: '127.0.0.1', port: '" +
                             std::to_string(redis.port()) + "', db: '0', username: '', password: ''}]}";
    ASSERT_EQ(js(opener, bridge_call("stream_open", "{connectionInfo: " + info +
                                                        ", data: JSON.stringify(['SUBSCRIBE', 'news']), streamId: 's'}")),
              R"({"ok":true,"v":{"code":0,"data":null,"msg":null}})");
    ASSERT_EQ(js(opener, bridge_call("stream_ack", "{streamId: 's'}")), R"({"ok":true,"v":{"code":0,"data":true,"msg":null}})");
    ASSERT_EQ(js(opener, bridge_call("request", "{path: '/cmd', connectionInfo: " + info +
                                                    ", data: JSON.stringify(['PUBLISH', 'news', 'hi'])}")),
              R"({"ok":true,"v":"{\"code\":0,\"data\":\"1\",\"msg\":null}"})");
    std::string seen;
    ASSERT_TRUE(spin_until([&] {
        seen = js(opener, "return JSON.stringify(window.__seen.flatMap((e) => e.payload.messages.map((m) => m.data)));");
        return seen.find("hi") != std::string::npos;
    }, std::chrono::seconds(5))) << seen;
    EXPECT_EQ(seen, R"([["subscribe","news",1],["message","news","hi"]])");

    // The main view heard nothing of it: its first event is the next broadcast.
    ASSERT_EQ(js(main_view(), bridge_call("emit_event", "{evt: 'x', data: 'after'}")), R"({"ok":true,"v":{"code":0,"data":null,"msg":null}})");
    ASSERT_TRUE(spin_until([&] { return js(main_view(), "return String(window.__seen.length);") != "0"; }));
    EXPECT_EQ(js(main_view(), "return window.__seen[0].name;"), "emit-event");

    ASSERT_TRUE(shell_->close_view("t1"));
    ASSERT_TRUE(shell_->show_view("main"));
}

TEST_F(Spine, ForeignPageCannotCallCommands) {
    ASSERT_TRUE(main_ready());
    ASSERT_TRUE(shell_->create_view("foreign", "/#/", {860, 600}));
    auto* view = WEBKIT_WEB_VIEW(shell_->native_view("foreign"));
    ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view); }));
    webkit_web_view_load_html(view, "<html><body>elsewhere</body></html>", "about:blank");
    ASSERT_TRUE(spin_until([&] {
        const char* uri = webkit_web_view_get_uri(view);
        return uri && std::string(uri) == "about:blank" && !webkit_web_view_is_loading(view);
    }));
    EXPECT_EQ(js(view, bridge_call("app_version", "{}")), R"({"ok":false,"e":"commands are only accepted from the program's own pages"})");

    // Outside addresses never load inside a view.
    // The view is loading from the call on, until the navigation is refused
    // (or, were it let through, until the closed port fails it).
    webkit_web_view_load_uri(view, "http://127.0.0.1:9/");
    spin_until([&] { return !webkit_web_view_is_loading(view); }, std::chrono::seconds(10));
    EXPECT_STREQ(webkit_web_view_get_uri(view), "about:blank");
    ASSERT_TRUE(shell_->close_view("foreign"));
    ASSERT_TRUE(shell_->show_view("main"));
}

TEST_F(Spine, SchemeServesAssetsWithTypesAnd404) {
    ASSERT_TRUE(main_ready());
    auto r = js(main_view(),
                    "const a = await fetch('/index.html'); const b = await fetch('/missing.js');"
                    "return JSON.stringify([a.status, a.headers.get('content-type'), b.status]);");
    EXPECT_EQ(r, R"([200,"text/html; charset=utf-8",404])");
}

// Mean brightness of a picture, 0 (black) to 255 (white).
double brightness(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = data + y * stride + x * 4;  // B, G, R, A
            sum += (p[0] + p[1] + p[2]) / 3.0;
        }
    return w && h ? sum / (double(w) * h) : 0;
}

TEST_F(Spine, HomeViewInLightAndDarkTheme) {
    if (shell::serve_asset("/index.html").status != 200 || shell::kAssetCount < 2) GTEST_SKIP() << "built without the page";
    ASSERT_TRUE(main_ready());
    const char* dir = std::getenv("KEYVALE_ARTIFACTS");
    fs::path folder = dir ? dir : ".";
    fs::create_directories(folder);
    double shade[2] = {0, 0};
    const char* modes[2] = {"light", "dark"};
    for (int i = 0; i < 2; ++i) {
        js(main_view(), std::string("localStorage.setItem('theme-mode', '") + modes[i] + "'); location.reload(); return 1;");
        ASSERT_TRUE(spin_until([] {
            return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(main_view())) &&
                   js(main_view(), "return document.body.innerText;").find("New Connection") != std::string::npos;
        }));
        gtk_test::wait_settled(main_view());
        cairo_surface_t* shot = gtk_test::snapshot(main_view());
        ASSERT_NE(shot, nullptr);
        fs::path file = folder / (std::string("home-") + modes[i] + ".png");
        EXPECT_EQ(cairo_surface_write_to_png(shot, file.c_str()), CAIRO_STATUS_SUCCESS);
        shade[i] = brightness(shot);
        cairo_surface_destroy(shot);
    }
    EXPECT_GT(shade[0], 200) << "the light home view is mostly light";
    EXPECT_LT(shade[1], 80) << "the dark home view is mostly dark";
    js(main_view(), "localStorage.removeItem('theme-mode'); location.reload(); return 1;");
    spin_until([] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(main_view())); });
}

// Where the connection form of the home view stands on the screen, in
// pixels of the root window; nothing while the page has not drawn it.
std::optional<GdkRectangle> form_on_screen(void* view) {
    std::string r = js(view,
                       "const f = document.querySelector('[data-view=home] .form-box');"
                       " if (!f) return ''; const r = f.getBoundingClientRect();"
                       " return [r.x, r.y, r.width, r.height].map(Math.round).join(' ');");
    GdkRectangle area{};
    if (std::sscanf(r.c_str(), "%d %d %d %d", &area.x, &area.y, &area.width, &area.height) != 4) return std::nullopt;
    if (area.width < 50 || area.height < 50) return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(view);
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int in_top_x = 0, in_top_y = 0, origin_x = 0, origin_y = 0;
    gtk_widget_translate_coordinates(widget, top, area.x, area.y, &in_top_x, &in_top_y);
    gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
    area.x = origin_x + in_top_x;
    area.y = origin_y + in_top_y;
    return area;
}

// True when a rectangle of the picture is not one flat colour: at least one
// pixel in a hundred stands out from its first pixel. Labels, fields and
// their borders do; an empty window or the bare root window does not.
bool shows_detail(const fs::path& picture, GdkRectangle area) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(picture.c_str(), nullptr);
    if (!pixbuf) return false;
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
    const int x1 = std::min(area.x + area.width, w), y1 = std::min(area.y + area.height, h);
    long total = 0, standing_out = 0;
    if (x0 < x1 && y0 < y1) {
        const guchar* first = pixels + y0 * stride + x0 * channels;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                ++total;
                if (std::abs(p[0] - first[0]) > 24 || std::abs(p[1] - first[1]) > 24 || std::abs(p[2] - first[2]) > 24)
                    ++standing_out;
            }
    }
    g_object_unref(pixbuf);
    return total > 0 && standing_out * 100 >= total;
}

// The screen as the user sees it, home view in front: the connection form
// must be in the picture, not a blank window or the bare root.
TEST_F(Spine, ScreenshotOfTheWindow) {
    ASSERT_TRUE(main_ready());
    const bool page_built = shell::serve_asset("/index.html").status == 200 && shell::kAssetCount >= 2;
    std::optional<GdkRectangle> form;
    if (page_built) {
        ASSERT_TRUE(spin_until([&] { return (form = form_on_screen(main_view())).has_value(); }));
    }
    // Windows of tests running beside this one must not cover it.
    gtk_window_set_keep_above(window(), TRUE);
    gtk_window_present(window());
    const char* dir = std::getenv("KEYVALE_ARTIFACTS");
    fs::path out = fs::path(dir ? dir : ".") / "desktop-window.png";
    fs::create_directories(out.parent_path());
    std::string cmd = "import -window root '" + out.string() + "' 2>/dev/null";
    // The form reaches the screen a moment after the load: take the picture
    // again, letting the window draw in between, until it shows.
    bool shows = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15); !shows;) {
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        shows = !form || shows_detail(out, *form);
        if (shows || std::chrono::steady_clock::now() > end) break;
        spin_until([] { return false; }, std::chrono::milliseconds(100));
    }
    gtk_window_set_keep_above(window(), FALSE);
    EXPECT_GT(fs::file_size(out), 1000u);
    if (form) {
        EXPECT_TRUE(shows) << "the connection form at " << form->x << "," << form->y << " " << form->width << "x"
                           << form->height << " is not in the picture";
    }
}

}  // namespace

// A file the page saves (a value's Download) goes through the save dialog,
// and the chosen file holds exactly the page's bytes; Cancel saves nothing.
TEST_F(Spine, PageDownloadAsksWhereAndWritesTheExactBytes) {
    ASSERT_TRUE(main_ready());
    const fs::path folder = temp_dir("downloads");
    struct Answer {
        fs::path folder;
        const char* name;  // nullptr: Cancel
        int dialogs = 0;
    };
    // Fills in the dialog as a user would and answers it once the dialog
    // itself reads back the chosen file (it changes folders asynchronously).
    auto answer_dialogs = [](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
            if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
            if (a->name) {
                const std::string wanted = (a->folder / a->name).string();
                gchar* now = gtk_file_chooser_get_filename(chooser);
                const bool ready = now && wanted == now;
                g_free(now);
                if (!ready) {
                    gtk_file_chooser_set_current_folder(chooser, a->folder.c_str());
                    gtk_file_chooser_set_current_name(chooser, a->name);
                    continue;
                }
            }
            ++a->dialogs;
            gtk_dialog_response(GTK_DIALOG(w->data), a->name ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        }
        g_list_free(windows);
        return a->dialogs ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    };
    const std::string click =
        "const bytes = new Uint8Array([0, 255, 10, 13, 0x80, 65]);"
        "const a = document.createElement('a');"
        "a.href = URL.createObjectURL(new Blob([bytes]));"
        "a.download = 'value.bin'; document.body.appendChild(a); a.click(); a.remove(); return '1';";

    Answer cancel{folder, nullptr};
    guint watch = g_timeout_add(50, answer_dialogs, &cancel);
    ASSERT_EQ(js(main_view(), click), "1");
    EXPECT_TRUE(spin_until([&] { return cancel.dialogs > 0; }, std::chrono::seconds(10))) << "no save dialog";
    if (!cancel.dialogs) g_source_remove(watch);

    Answer save{folder, "saved.bin"};
    watch = g_timeout_add(50, answer_dialogs, &save);
    ASSERT_EQ(js(main_view(), click), "1");
    const fs::path saved = folder / "saved.bin";
    EXPECT_TRUE(spin_until([&] { return fs::exists(saved) && fs::file_size(saved) == 6; }, std::chrono::seconds(10)))
        << "dialogs answered: " << save.dialogs;
    if (!save.dialogs) g_source_remove(watch);
    std::ifstream in(saved, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, std::string("\0\xff\n\r\x80" "A", 6));
    // Only the chosen file was written.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

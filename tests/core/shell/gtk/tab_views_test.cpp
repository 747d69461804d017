// Tab views in the desktop window, in this process: they cover the client
// area after a resize, only the home view's loads show the window, and a
// picture with two tabs open.
#include <gtest/gtest.h>

#include <string>

#include "desktop_fixture.hpp"
#include "shell/assets.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using gtk_test::Desktop;
using gtk_test::run_js;
using gtk_test::spin_until;

TEST_F(Desktop, TabViewsCoverTheClientAreaAfterAResize) {
    // Before the window is on a monitor the scale factor falls back to 1.
    EXPECT_EQ(shell().scale_factor(), 1.0);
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
    auto client = shell().client_size();
    EXPECT_EQ(client.width, 1100);
    EXPECT_EQ(client.height, 760);
    for (const char* label : {"main", "1", "2"}) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(shell().show_view(label));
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
    EXPECT_FALSE(spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window())); }, 500ms))
        << "a tab's load showed the window";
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
    gtk_test::wait_settled(view("2"));

    cairo_surface_t* surface = gtk_test::snapshot(view("2"));
    ASSERT_NE(surface, nullptr);
    fs::path file = gtk_test::artifacts_folder() / "tabs-two-open.png";
    fs::remove(file);
    EXPECT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(surface), 860);
    EXPECT_EQ(cairo_image_surface_get_height(surface), 600);
    cairo_surface_destroy(surface);
    EXPECT_GT(fs::file_size(file), 2000u) << "a blank picture";
}

}  // namespace

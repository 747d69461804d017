// webview_floor: the least a desktop window with a web page can cost, to
// compare the program's start against. One GTK window holding one WebKitGTK
// view (default context and settings) of a trivial page that marks its first
// interactive frame the way the program's page does: in the second animation
// frame after its content is in. Prints `interactive <epoch ms>` (the mark,
// read from the page's timeline) and ends.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "desktop_bench_util.hpp"

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title></head>
<body><h1>Hosts</h1><button>New connection</button><input placeholder="Name">
<script>
addEventListener('DOMContentLoaded', () =>
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('keyvale:interactive'))))
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "webview_floor: no display\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 860, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    auto at = desktop_bench::wait_for_mark(view, std::chrono::seconds(30));
    if (!at) {
        std::fprintf(stderr, "webview_floor: the page never marked its first interactive frame\n");
        return 1;
    }
    std::printf("phases %s\n", desktop_bench::page_phases(view).c_str());
    std::printf("interactive %.3f\n", *at);
    std::fflush(stdout);
    _exit(0);
}

#pragma once
// Inside the desktop shell: the state behind `GtkShell` and what its parts
// (gtk_scheme.cpp, gtk_bridge.cpp, gtk_views.cpp, gtk_window.cpp) share.
// Not for use outside src/shell/gtk.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_tray.hpp"

namespace shell::gtk {

inline constexpr const char* kScheme = "keyvale";
inline constexpr const char* kOrigin = "keyvale://localhost/";
inline constexpr const char* kHandler = "keyvale";

struct View {
    std::string label;
    WebKitWebView* web = nullptr;
    WebKitUserContentManager* ucm = nullptr;
    GtkShell::Impl* owner = nullptr;
    // Ready from the page's first bridge call until the next load starts;
    // events for a view that is not ready wait here.
    bool ready = false;
    std::deque<std::pair<std::string, std::string>> pending;  // at most kMaxPendingEvents
    // The last button press in the view: a window drag starts from it.
    guint press_button = 0;
    double press_x = 0, press_y = 0;
    guint32 press_time = 0;
};

struct GtkShell::Impl {
    // Pages' file downloads go through the save dialog (gtk_downloads.cpp).
    void handle_downloads();

    GtkShell* self = nullptr;
    Core* app = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* stack = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    std::vector<std::unique_ptr<View>> views;  // window order; views[0] is "main"
    std::unique_ptr<Tray> tray;
    std::function<void()> on_quit;
    int exit_status = 0;
    bool quitting = false;
    guint signal_sources[2] = {0, 0};

    // The window's geometry as last seen, in logical pixels. `normal_*` is
    // the last size and place while neither maximized nor full screen, so
    // the state saved for a maximized window restores to the size it had.
    bool configured = false;
    int width = 0, height = 0, x = 0, y = 0;
    int normal_width = 0, normal_height = 0, normal_x = 0, normal_y = 0;
    bool maximized = false, fullscreen = false;

    // gtk_window.cpp
    void watch_window();  // connects the window's close, configure and state signals
    void note_geometry();
    void show_from_tray();

    View* find(const std::string& label) {
        for (auto& v : views)
            if (v->label == label) return v.get();
        return nullptr;
    }

    // gtk_views.cpp
    View* add_view(const std::string& label, const std::string& address);
    void destroy_view(View* v);

    // gtk_bridge.cpp
    void deliver(View* v, const std::string& event, const std::string& payload_json);
    void flush(View* v);
};

// gtk_scheme.cpp: answers every request of the program's own scheme from
// the embedded page.
void serve_scheme(WebKitURISchemeRequest* request, gpointer);

// gtk_bridge.cpp: a page's command call (the user-content manager's
// `script-message-with-reply-received` handler; `data` is the View).
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data);

// gtk_views.cpp: true while the view shows a page of the program's own scheme.
bool is_own_page(WebKitWebView* web);

// Runs `fn` on the UI thread and waits for its result; runs it directly when
// already there. "There" is the thread that made the shell, not whichever
// thread happens to hold the main context at the moment.
template <typename F>
auto on_ui(GtkShell& shell, F&& fn) -> decltype(fn()) {
    if (shell.on_ui_thread()) return fn();
    std::packaged_task<decltype(fn())()> task(std::forward<F>(fn));
    auto result = task.get_future();
    shell.dispatch([&task] { task(); });
    return result.get();
}

}  // namespace shell::gtk

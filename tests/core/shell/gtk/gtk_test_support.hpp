#pragma once
// Driving the GTK main loop and the pages of web views from a test.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace gtk_test {

// Runs the main loop until `done` holds or the time is up.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

inline void spin_for(std::chrono::milliseconds time) {
    spin_until([] { return false; }, time);
}

// Runs `body` as an async function in the view and returns its result as
// text (nothing when the script failed). Bodies return JSON.stringify(...)
// where member order matters: objects lose it on their way out of the web
// process.
inline std::optional<std::string> run_js(void* view, const std::string& body) {
    struct Outcome {
        bool done = false;
        std::optional<std::string> text;
    };
    auto out = std::make_shared<Outcome>();
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(view), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Outcome>> h(static_cast<std::shared_ptr<Outcome>*>(data));
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            if (value) {
                char* text = jsc_value_to_string(value);
                (*h)->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            (*h)->done = true;
        },
        new std::shared_ptr<Outcome>(out));
    spin_until([&] { return out->done; });
    return out->text;
}

// What the view shows, as WebKit itself renders it (a window of another test
// running beside it can't cover it). Null on failure; the caller destroys it.
inline cairo_surface_t* snapshot(void* view) {
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } shot;
    webkit_web_view_get_snapshot(
        WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            s->done = true;
        },
        &shot);
    spin_until([&] { return shot.done; }, std::chrono::seconds(10));
    return shot.surface;
}

}  // namespace gtk_test

#pragma once
// Driving the GTK main loop and the pages of web views from a test (the
// desktop benchmarks drive them with the same helpers).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace gtk_test {

// Runs the main loop until `done` holds or the time is up. The loop blocks
// as the program's own does, so a reply from another thread or process is
// taken at once (a poll that sleeps would add its sleep to every hop, which
// the benchmarks measure); a 5 ms tick wakes it to look at the clock and at
// what changes off the loop.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            held = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return held;
}

// Polls `done` without running the main loop (for what another process
// does) until it holds or the time is up.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Runs `body` as an async function in the view and returns its result as
// text: nothing when the script failed (its error goes to stderr) or the
// time ran out. Bodies return JSON.stringify(...) where member order
// matters: objects lose it on their way out of the web process.
inline std::optional<std::string> run_js(void* view, const std::string& body,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    struct Outcome {
        bool done = false;
        std::optional<std::string> text;
    };
    auto out = std::make_shared<Outcome>();
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(view), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Outcome>> h(static_cast<std::shared_ptr<Outcome>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                (*h)->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            } else if (error) {
                std::fprintf(stderr, "script failed: %s\n", error->message);
                g_error_free(error);
            }
            (*h)->done = true;
        },
        new std::shared_ptr<Outcome>(out));
    if (!spin_until([&] { return out->done; }, limit)) return std::nullopt;
    return out->text;
}

// A command through the view's own bridge, as its page sends it, with the
// result as JSON text. The reply is one string, "s" + a string value or
// "j" + the JSON text of any other value; untagged JSON text is taken as is.
inline std::string call_from(void* view, const std::string& cmd, const std::string& args_json) {
    auto r = run_js(view, "try { const v = await window.webkit.messageHandlers.keyvale.postMessage({cmd: '" + cmd +
                              "', args: " + args_json +
                              "}); if (typeof v !== 'string') return JSON.stringify(v);"
                              " if (v.startsWith('j')) return v.slice(1);"
                              " if (v.startsWith('s')) return JSON.stringify(v.slice(1));"
                              " return v; } catch (e) { return 'error: ' + e.message; }");
    return r.value_or("no result");
}

// Waits until the view's page is drawn as it will stay: its fonts are
// loaded, its finite animations have ended, and two frames have been
// rendered since. Hidden views render no frames; don't ask them.
inline bool wait_settled(void* view) {
    return run_js(view,
                  "await document.fonts.ready;"
                  " await Promise.all(document.getAnimations()"
                  "   .filter(a => a.effect && a.effect.getComputedTiming().iterations !== Infinity)"
                  "   .map(a => a.finished.catch(() => null)));"
                  " await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                  " return 'settled';") == "settled";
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

// The output of a shell command.
inline std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline bool has_program(const char* name) { return !run_command(std::string("command -v ") + name).empty(); }

// A fresh private folder for one test, under one folder per test process.
inline std::filesystem::path temp_root(const std::string& name) {
    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / ("keyvale-lc-" + std::to_string(getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir;
}

// Where pictures the tests take are kept.
inline std::filesystem::path artifacts_folder() {
    const char* a = std::getenv("KEYVALE_ARTIFACTS");
    std::filesystem::path dir = a && *a ? std::filesystem::path(a) : std::filesystem::path("/work/main/artifacts");
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace gtk_test

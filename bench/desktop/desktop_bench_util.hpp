#pragma once
// What the desktop benchmarks share: running script in a web view from the
// GTK main loop, reading the page's start mark, and weighing a process tree.
#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace desktop_bench {

inline double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs the main loop until `done` holds or the time is up. The loop blocks
// as the program's own does, so a reply from another thread or process is
// taken at once (a sleeping poll would add its sleep to every hop); a 5 ms
// tick wakes it to look at the clock.
inline bool spin_until(const std::function<bool()>& done, int limit_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
}

// Runs `body` as an async function in the view; its result as text, nothing
// when the script failed or the time ran out.
inline std::optional<std::string> run_js(GtkWidget* view, const std::string& body, int limit_ms = 60000) {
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
    if (!spin_until([&] { return out->done; }, limit_ms)) return std::nullopt;
    return out->text;
}

// The wall-clock time (ms since the epoch) of the page's "keyvale:interactive"
// mark, once the page has set it.
inline std::optional<double> wait_for_mark(GtkWidget* view, int limit_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < end) {
        spin_until([] { return false; }, 5);
        auto text = run_js(view,
                           "const m = performance.getEntriesByName('keyvale:interactive');"
                           " return m.length ? String(performance.timeOrigin + m[0].startTime) : '';",
                           limit_ms);
        if (text && !text->empty()) return std::strtod(text->c_str(), nullptr);
    }
    return std::nullopt;
}

// Where a page's start went: its time origin (ms since the epoch), then from
// there DOMContentLoaded, load, and every mark and paint entry.
inline std::string page_phases(GtkWidget* view) {
    return run_js(view,
                  "const n = performance.getEntriesByType('navigation')[0];"
                  " return [performance.timeOrigin.toFixed(1), (n?.domContentLoadedEventEnd ?? 0).toFixed(0),"
                  "   (n?.loadEventEnd ?? 0).toFixed(0), ...performance.getEntries()"
                  "   .filter(e => e.entryType == 'mark' || e.entryType == 'paint')"
                  "   .map(e => e.name + '@' + e.startTime.toFixed(0))].join(' ');")
        .value_or("0");
}

inline double time_origin(GtkWidget* view) {
    return std::strtod(run_js(view, "return String(performance.timeOrigin)").value_or("0").c_str(), nullptr);
}

// One process of a tree: its name and proportional set size.
struct ProcessWeight {
    int pid;
    std::string name;
    long pss_kib;
};

inline std::vector<ProcessWeight> process_tree(int root) {
    std::map<int, std::vector<int>> children;
    std::map<int, std::string> names;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (comm) state ppid …; comm may hold spaces and parentheses.
            auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            int ppid = 0;
            rest >> state >> ppid;
            children[ppid].push_back(pid);
            names[pid] = line.substr(open + 1, close - open - 1);
        }
        closedir(d);
    }
    std::vector<ProcessWeight> out;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        int pid = todo.back();
        todo.pop_back();
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        long pss = 0;
        while (std::getline(rollup, line))
            if (line.rfind("Pss:", 0) == 0) pss = std::atol(line.c_str() + 4);
        out.push_back({pid, names[pid], pss});
        for (int c : children[pid]) todo.push_back(c);
    }
    return out;
}

inline long total_pss_kib(const std::vector<ProcessWeight>& tree) {
    long sum = 0;
    for (const auto& p : tree) sum += p.pss_kib;
    return sum;
}

}  // namespace desktop_bench

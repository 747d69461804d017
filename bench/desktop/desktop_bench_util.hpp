#pragma once
// What the desktop benchmarks share: reading the page's start mark and
// weighing a process tree. Script runs in a web view through the desktop
// tests' own helpers.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/gtk/gtk_test_support.hpp"

namespace desktop_bench {

using gtk_test::run_js;
using gtk_test::spin_until;

inline double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The wall-clock time (ms since the epoch) of the page's "keyvale:interactive"
// mark, once the page has set it.
inline std::optional<double> wait_for_mark(void* view, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        spin_until([] { return false; }, std::chrono::milliseconds(5));
        auto text = run_js(view,
                           "const m = performance.getEntriesByName('keyvale:interactive');"
                           " return m.length ? String(performance.timeOrigin + m[0].startTime) : '';",
                           limit);
        if (text && !text->empty()) return std::strtod(text->c_str(), nullptr);
    }
    return std::nullopt;
}

// Where a page's start went: its time origin (ms since the epoch), then from
// there DOMContentLoaded, load, and every mark and paint entry.
inline std::string page_phases(void* view) {
    return run_js(view,
                  "const n = performance.getEntriesByType('navigation')[0];"
                  " return [performance.timeOrigin.toFixed(1), (n?.domContentLoadedEventEnd ?? 0).toFixed(0),"
                  "   (n?.loadEventEnd ?? 0).toFixed(0), ...performance.getEntries()"
                  "   .filter(e => e.entryType == 'mark' || e.entryType == 'paint')"
                  "   .map(e => e.name + '@' + e.startTime.toFixed(0))].join(' ');")
        .value_or("0");
}

inline double time_origin(void* view) {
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

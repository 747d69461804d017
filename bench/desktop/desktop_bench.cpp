// desktop_bench: the desktop program's start-up, memory and bridge, measured
// on the program's own assembly (the GTK shell and the core, as `keyvale`
// puts them together) with its real page. Needs a display (run it under
// xvfb-run) and redis-server.
//
//   desktop_bench start [runs]   start to first interactive frame, against webview_floor
//   desktop_bench memory         PSS of the process tree, home view alone and three host tabs
//   desktop_bench bridge [rounds] a PING from the page through the bridge, against in process
//   desktop_bench scroll         frame times while a 90,000-key tree scrolls
//
// Each prints its comparison as its last line. XDG folders come from the
// environment; `start` and `memory` point them at a folder of their own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "api/request.hpp"
#include "app/desktop/desktop_program.hpp"
#include "bench_util.hpp"
#include "desktop_bench_util.hpp"
#include "support/redis_server.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_bench::run_js;
using desktop_bench::spin_until;

// The benchmark's redis-server, stopped before the process leaves with _exit
// (which runs no destructors: the web processes may still be busy).
std::unique_ptr<test_support::RedisServer> redis;

[[noreturn]] void die(const std::string& what) {
    redis.reset();
    std::fprintf(stderr, "desktop_bench: %s\n", what.c_str());
    std::fflush(nullptr);
    _exit(1);
}

// The program as `keyvale` starts it for the desktop (never taken down: the
// benchmark leaves with _exit).
std::unique_ptr<app::desktop::Program> start_program(const char* argv0) {
    auto started = app::desktop::start({argv0});
    if (!started) die(started.error().reason);
    return std::move(*started);
}

GtkWidget* view_of(app::desktop::Program& p, const std::string& label) {
    return static_cast<GtkWidget*>(p.shell().native_view(label));
}

// A folder of its own for the XDG folders of the program and its web processes.
fs::path own_xdg_folders(const char* name) {
    fs::path root = fs::temp_directory_path() / (std::string("keyvale-bench-") + name + "-" + std::to_string(getpid()));
    for (const char* sub : {"config", "data", "cache", "runtime"}) fs::create_directories(root / sub);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no keyring or tray service: the key file and XEmbed tray
    return root;
}

// A command sent the way the page sends it, from the view's own bridge; the
// value as JSON text.
std::string page_call(GtkWidget* view, const std::string& cmd, const std::string& args_json) {
    auto r = run_js(view, "const v = await window.webkit.messageHandlers.keyvale.postMessage({cmd: '" + cmd +
                              "', args: " + args_json +
                              "}); return typeof v === 'string' && v[0] === 's' ? JSON.stringify(v.slice(1))"
                              " : typeof v === 'string' && v[0] === 'j' ? v.slice(1) : JSON.stringify(v);");
    return r.value_or("no result");
}

// ---- start ----------------------------------------------------------------

// The child run by `start`: the program up to its first interactive frame.
int start_child(const char* argv0) {
    auto program = start_program(argv0);
    app::desktop::Program& p = *program;
    // When the program heard the load end and when its window reached the screen.
    static double loaded_at = 0, mapped_at = 0;
    g_signal_connect(view_of(p, "main"), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                         if (e == WEBKIT_LOAD_FINISHED && !loaded_at) loaded_at = desktop_bench::epoch_ms();
                     }), nullptr);
    g_signal_connect(static_cast<GtkWidget*>(p.shell().native_window()), "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         if (!mapped_at) mapped_at = desktop_bench::epoch_ms();
                         return FALSE;
                     }), nullptr);
    auto at = desktop_bench::wait_for_mark(view_of(p, "main"), 30s);
    if (!at) die("the page never marked its first interactive frame");
    const double origin = desktop_bench::time_origin(view_of(p, "main"));
    std::printf("phases %s heard-load@%.0f mapped@%.0f\n", desktop_bench::page_phases(view_of(p, "main")).c_str(),
                loaded_at - origin, mapped_at - origin);
    std::printf("interactive %.3f\n", *at);
    std::fflush(stdout);
    _exit(0);
}

// Where the line of `text` that begins with `word` goes on after it; npos
// when there is none. The program's log shares its output.
std::size_t after_line_start(const std::string& text, const std::string& word) {
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (text.compare(at, word.size(), word) == 0) return at + word.size();
        if (text.find('\n', at) == std::string::npos) break;
    }
    return std::string::npos;
}

// Runs `argv` with stdout to a pipe; the ms from just before the spawn to the
// time it prints as "interactive <epoch ms>".
double time_to_interactive(const std::vector<std::string>& command) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const double t0 = desktop_bench::epoch_ms();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start " + command[0]);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Its web processes end once it is gone; let them, so runs don't overlap.
    usleep(300 * 1000);
    auto at = after_line_start(text, "interactive ");
    if (at == std::string::npos) die(command[0] + " printed no mark: " + text);
    if (auto ph = after_line_start(text, "phases "); ph != std::string::npos) {
        // navigation start after spawn; then DOMContentLoaded, load, marks
        // and paints, each from navigation start
        const double origin = std::strtod(text.c_str() + ph, nullptr);
        std::printf("      %-14s navigation at %4.0f ms, then (dcl, load, …) %s\n",
                    fs::path(command[0]).filename().c_str(), origin - t0,
                    text.substr(text.find(' ', ph) + 1, text.find('\n', ph) - text.find(' ', ph) - 1).c_str());
    }
    return std::strtod(text.c_str() + at, nullptr) - t0;
}

int start_bench(const std::string& self, int runs) {
    const fs::path root = own_xdg_folders("start");
    const std::string floor = (fs::path(self).parent_path() / "webview_floor").string();
    std::vector<double> program, minimal;
    std::printf("start: %d runs of each after one warm-up, ms from spawn to the first interactive frame\n", runs);
    for (int i = -1; i < runs; ++i) {
        double a = time_to_interactive({self, "start-child"});
        double b = time_to_interactive({floor});
        if (i < 0) continue;  // the first start creates the profile and fills the file cache
        program.push_back(a);
        minimal.push_back(b);
        std::printf("  run %2d  keyvale %7.1f ms  webview_floor %7.1f ms\n", i + 1, a, b);
        std::fflush(stdout);
    }
    fs::remove_all(root);
    const double k = bench::median(program) / 1000, f = bench::median(minimal) / 1000;
    std::printf("start/webview_floor = %.2f keyvale=%.3f s floor=%.3f s\n", k / f, k, f);
    return 0;
}

// ---- memory -----------------------------------------------------------------

// The program's processes: the bench's own redis-server is left out.
std::vector<desktop_bench::ProcessWeight> program_tree() {
    auto tree = desktop_bench::process_tree(getpid());
    std::erase_if(tree, [](const auto& p) { return p.name == "redis-server"; });
    return tree;
}

void print_tree(const char* title, const std::vector<desktop_bench::ProcessWeight>& tree) {
    std::printf("%s: %.1f MiB PSS\n", title, desktop_bench::total_pss_kib(tree) / 1024.0);
    for (const auto& p : tree)
        if (p.pss_kib) std::printf("  %-24s %8.1f MiB\n", p.name.c_str(), p.pss_kib / 1024.0);
}

// Fills the server with `count` keys named by `name(n)`, in MSETs of 1,000.
template <typename Name>
void fill(std::uint16_t port, int count, Name name) {
    for (int from = 0; from < count; from += 1000) {
        base::Json cmd = base::Json::array({"mset"});
        for (int n = from; n < std::min(count, from + 1000); ++n) {
            cmd.push_back(name(n));
            cmd.push_back("value " + std::to_string(n));
        }
        auto reply = api::serve_request("/cmd", *rdb::read_connection_impl(bench::connection_info(port)), cmd.dump());
        if (reply.find("\"code\":0") == std::string::npos) die("cannot fill the server: " + reply);
    }
}

// Saves hosts on `port`, written as the page's store keeps them; their ids,
// which are also their tabs' labels.
std::vector<std::string> save_hosts(GtkWidget* main, std::uint16_t port, const std::vector<std::string>& names) {
    base::Json list = names;
    auto ids = run_js(main,
                      "const db = await new Promise((ok, no) => { const r = indexedDB.open('org.keyvale.app');"
                      " r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error) });"
                      " const ids = [];"
                      " for (const name of " + list.dump() + ") {"
                      "   ids.push(await new Promise((ok, no) => { const r = db.transaction('hosts', 'readwrite')"
                      "     .objectStore('hosts').add({name, cluster: false, node: [{host: '127.0.0.1', port: '" +
                          std::to_string(port) +
                          "', db: '', username: '', password: ''}]});"
                          "   r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error) })) }"
                          " db.close(); return ids.join(' ');");
    if (!ids || ids->empty()) die("cannot save the hosts");
    std::vector<std::string> labels;
    std::string id;
    for (std::istringstream in(*ids); in >> id;) labels.push_back(id);
    return labels;
}

// Opens a saved host's tab the way the home view's Connect does, then its
// Data page by its icon, as a user would; the tab's view once its key tree shows.
GtkWidget* open_data_page(app::desktop::Program& p, const std::string& label, const std::string& name) {
    std::string r = page_call(view_of(p, "main"), "tab_change", "{tab: {id: '" + label + "', name: '" + name + "'}}");
    if (r.find("\"code\":0") == std::string::npos) die("tab_change: " + r);
    if (!spin_until([&] { return view_of(p, label) != nullptr; }, 10s)) die("no tab view");
    // Asked again until the page that answers is the tab's own, loaded.
    const bool shown = spin_until(
        [&] {
            auto r = run_js(view_of(p, label),
                            "if (document.querySelector('[data-view=\"key-tree\"]')) return 'ok';"
                            " document.querySelector('[data-tab=\"database\"] > .n-icon')?.click(); return 'no'",
                            5s);
            return r.value_or("") == "ok";
        },
        30s);
    if (!shown) die("tab " + label + " never showed its key tree");
    return view_of(p, label);
}

int memory_bench(const char* argv0) {
    const fs::path root = own_xdg_folders("memory");
    redis = std::make_unique<test_support::RedisServer>();
    // A few thousand keys of the usual shape, so each tab's tree has something to show.
    fill(redis->port(), 2000,
         [](int n) { return "user:" + std::to_string(n % 300) + ":" + std::to_string(n); });
    auto program = start_program(argv0);
    app::desktop::Program& p = *program;
    GtkWidget* main = view_of(p, "main");
    if (!desktop_bench::wait_for_mark(main, 30s)) die("the home view never became interactive");
    spin_until([] { return false; }, 3s);
    const auto home = program_tree();
    print_tree("home view alone", home);

    const std::vector<std::string> names{"one", "two", "three"};
    const auto labels = save_hosts(main, redis->port(), names);
    // MEMORY_TABS_ON=status leaves the tabs on their first page (no key
    // tree, no tree worker): what the Data page adds to a tab is the difference.
    const char* on = std::getenv("MEMORY_TABS_ON");
    const bool status_only = on != nullptr && std::string(on) == "status";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!status_only) {
            open_data_page(p, labels[i], names[i]);
            continue;
        }
        std::string r = page_call(main, "tab_change", "{tab: {id: '" + labels[i] + "', name: '" + names[i] + "'}}");
        if (r.find("\"code\":0") == std::string::npos) die("tab_change: " + r);
        const bool shown = spin_until(
            [&] {
                GtkWidget* v = view_of(p, labels[i]);
                return v && run_js(v, "return document.querySelector('[data-view=\"host-info\"]') ? 'ok' : 'no'", 5s)
                                    .value_or("") == "ok";
            },
            30s);
        if (!shown) die("tab " + labels[i] + " never showed its status page");
    }
    spin_until([] { return false; }, 5s);
    const auto tabs = program_tree();
    print_tree("three host tabs", tabs);
    fs::remove_all(root);
    const double one = desktop_bench::total_pss_kib(home) / 1024.0, three = desktop_bench::total_pss_kib(tabs) / 1024.0;
    std::printf("pss_3tabs/pss_1tab = %.2f pss_1tab=%.0f MiB pss_3tabs=%.0f MiB\n", three / one, one, three);
    std::fflush(stdout);
    redis.reset();
    _exit(0);
}

// ---- scroll -----------------------------------------------------------------

// A key tree of 90,000 keys at one level (all loaded with Load all, which
// asks no question below 100,000), scrolled by 150 px in every animation
// frame for 240 frames: the time between frames. At 60 frames a second each
// is 16.7 ms; a frame the page could not draw in time shows as a longer one.
int scroll_bench(const char* argv0) {
    const fs::path root = own_xdg_folders("scroll");
    redis = std::make_unique<test_support::RedisServer>();
    constexpr int kKeys = 90000;
    fill(redis->port(), kKeys, [](int n) { return "key:" + std::to_string(n); });
    auto program = start_program(argv0);
    app::desktop::Program& p = *program;
    if (!desktop_bench::wait_for_mark(view_of(p, "main"), 30s)) die("the home view never became interactive");
    const auto labels = save_hosts(view_of(p, "main"), redis->port(), {"scroll"});
    GtkWidget* tab = open_data_page(p, labels[0], "scroll");
    // Load all, then wait until the tree holds every key.
    auto loaded = run_js(tab,
                         "const tree = document.querySelector('[data-view=\"key-tree\"]');"
                         " for (let i = 0; i < 600 && !tree.querySelector('[data-action=\"load-all\"]'); i++)"
                         "   await new Promise(r => setTimeout(r, 50));"
                         " tree.querySelector('[data-action=\"load-all\"]').click();"
                         " for (let i = 0; i < 1200; i++) {"
                         "   const text = tree.querySelector('[data-field=\"loaded\"]')?.innerText ?? '';"
                         "   if (Number(text.replace(/[^\\d]/g, '')) >= " + std::to_string(kKeys) + ") return 'ok';"
                         "   await new Promise(r => setTimeout(r, 100)) }"
                         " return 'not loaded';",
                         150s);
    if (loaded.value_or("") != "ok") die("the tree never held every key");
    // The folder "key" opened, so its 90,000 keys are rows of the list.
    run_js(tab, "document.querySelector('[data-view=\"key-tree\"] [role=treeitem][aria-level=\"1\"]').click();"
                " await new Promise(r => setTimeout(r, 500)); return 'ok'");
    auto frames = run_js(tab,
                         "const el = document.querySelector('.key-tree-list'); const gaps = [];"
                         " let last = performance.now();"
                         " await new Promise(done => { let n = 0; const step = (t) => {"
                         "   gaps.push(t - last); last = t; el.scrollTop += 150;"
                         "   if (++n < 240) requestAnimationFrame(step); else done() }; requestAnimationFrame(step) });"
                         " gaps.shift(); gaps.sort((a, b) => a - b);"
                         " const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * q))];"
                         " return [at(0.5), at(0.95), gaps[gaps.length - 1], el.scrollTop].map(v => v.toFixed(1)).join(' ');");
    if (!frames) die("the tree could not be scrolled");
    double p50 = 0, p95 = 0, worst = 0, top = 0;
    std::sscanf(frames->c_str(), "%lf %lf %lf %lf", &p50, &p95, &worst, &top);
    fs::remove_all(root);
    std::printf("scrolled %.0f px through %d keys\n", top, kKeys);
    std::printf("scroll frame_p50=%.1f ms frame_p95=%.1f ms worst=%.1f ms\n", p50, p95, worst);
    std::fflush(stdout);
    redis.reset();
    _exit(0);
}

// ---- bridge -----------------------------------------------------------------

int bridge_bench(const char* argv0, int rounds) {
    const fs::path root = own_xdg_folders("bridge");
    redis = std::make_unique<test_support::RedisServer>();
    test_support::RedisServer& server = *redis;
    auto program = start_program(argv0);
    app::desktop::Program& p = *program;
    GtkWidget* main = view_of(p, "main");
    if (!desktop_bench::wait_for_mark(main, 30s)) die("the home view never became interactive");

    const base::Json args{{"path", "/cmd"}, {"connectionInfo", bench::connection_info(server.port())},
                          {"data", R"(["ping"])"}};
    const int per_round = 200;
    // The page's side: sequential requests through the bridge, each answer
    // unwrapped and read as the page's bridge does; the mean of a round.
    const std::string page_round =
        "const h = window.webkit.messageHandlers.keyvale; const args = " + args.dump() +
        "; const t = performance.now();"
        " for (let i = 0; i < " + std::to_string(per_round) + "; i++) {"
        "   const v = await h.postMessage(JSON.stringify({cmd: 'request', args}));"
        "   const e = JSON.parse(v[0] === 's' ? v.slice(1) : JSON.parse(v.slice(1)));"
        "   if (e.data !== 'PONG') return 'bad ' + v }"
        " return String((performance.now() - t) * 1000 / " + std::to_string(per_round) + ");";
    // WebKit's own floor: a script message answered at once on the UI
    // thread, with no core and no thread change behind it.
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(main));
    g_signal_connect(ucm, "script-message-with-reply-received::benchecho",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                         webkit_script_message_reply_return_value(reply, message);
                         return TRUE;
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "benchecho", nullptr);
    const std::string echo_round = "const h = window.webkit.messageHandlers.benchecho; const t = performance.now();"
                                   " for (let i = 0; i < " + std::to_string(per_round) + "; i++)"
                                   "   await h.postMessage('x');"
                                   " return String((performance.now() - t) * 1000 / " + std::to_string(per_round) + ");";
    // The bridge alone: a command that does no work (`app_version`).
    const std::string bare_round = "const h = window.webkit.messageHandlers.keyvale; const t = performance.now();"
                                   " for (let i = 0; i < " + std::to_string(per_round) + "; i++)"
                                   "   await h.postMessage(JSON.stringify({cmd: 'app_version', args: {}}));"
                                   " return String((performance.now() - t) * 1000 / " + std::to_string(per_round) + ");";
    std::vector<double> page, inprocess, bare, echo;
    std::printf("bridge (desktop): %d rounds of %d PINGs each way, mean µs per request of each round\n", rounds,
                per_round);
    for (int round = -1; round < rounds; ++round) {
        auto t = bench::Clock::now();
        for (int i = 0; i < per_round; ++i) {
            auto r = api::request_command(args);
            if (!r || r->get<std::string>().find("PONG") == std::string::npos) die("in-process request failed");
        }
        const double in = bench::micros_since(t) / per_round;
        auto text = run_js(main, page_round);
        if (!text || text->rfind("bad", 0) == 0) die("page request failed: " + text.value_or("no result"));
        const double pg = std::strtod(text->c_str(), nullptr);
        const double br = std::strtod(run_js(main, bare_round).value_or("0").c_str(), nullptr);
        const double ec = std::strtod(run_js(main, echo_round).value_or("0").c_str(), nullptr);
        if (round < 0) continue;
        echo.push_back(ec);
        inprocess.push_back(in);
        page.push_back(pg);
        bare.push_back(br);
        std::printf("  round %2d  in process %6.1f µs  through the bridge %7.1f µs  (a bare command %6.1f µs,"
                    " WebKit's echo %6.1f µs)\n",
                    round + 1, in, pg, br, ec);
        std::fflush(stdout);
    }
    fs::remove_all(root);
    const double pg = bench::median(page), in = bench::median(inprocess);
    const double ec = bench::median(echo);
    std::printf("bridge/inprocess = %.2f page=%.1f us inprocess=%.1f us bare=%.1f us echo=%.1f us (desktop)\n", pg / in,
                pg, in, bench::median(bare), ec);
    // What no bridge can go below: WebKit's own round trip and the request itself.
    std::printf("bridge/(echo+inprocess) = %.2f\n", pg / (ec + in));
    std::fflush(stdout);
    redis.reset();
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "start-child") return start_child(argv[0]);
    if (mode == "start") return start_bench(fs::canonical("/proc/self/exe").string(), argc > 2 ? std::atoi(argv[2]) : 10);
    if (mode == "memory") return memory_bench(argv[0]);
    if (mode == "scroll") return scroll_bench(argv[0]);
    if (mode == "bridge") return bridge_bench(argv[0], argc > 2 ? std::atoi(argv[2]) : 10);
    std::fprintf(stderr, "usage: desktop_bench start [runs] | memory | bridge [rounds] | scroll\n");
    return 2;
}

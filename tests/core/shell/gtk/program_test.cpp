// The built program itself (`keyvale` beside this test program), with its
// own XDG folders, under an X server with a window manager (skipped without
// a display): a close request through the window manager hides the window
// and the process lives on; a second launch exits 0 and shows the first
// window; SIGTERM writes the window's last size, which the next start
// applies; a log folder that cannot be made ends the start quietly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtk_test_support.hpp"
#include "process_support.hpp"
#include "shell/window_state.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using gtk_test::has_program;
using gtk_test::run_command;
using gtk_test::spawn;
using gtk_test::stop;
using gtk_test::wait_exit;
using gtk_test::wait_until;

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

// An X property of a window as xprop prints it; empty when it is not set.
std::string x_property(const std::string& id, const char* name) {
    std::string out = run_command("xprop -id " + id + " " + name + " 2>/dev/null");
    return out.find("not found") != std::string::npos || out.find("no such atom") != std::string::npos ? "" : out;
}

// The window manager has taken the window in: it manages it (WM_STATE,
// _NET_FRAME_EXTENTS) and the window is viewable. Its place and size as
// they are now, or nothing before then.
std::optional<std::string> managed_geometry(const std::string& id) {
    if (x_property(id, "WM_STATE").empty() || x_property(id, "_NET_FRAME_EXTENTS").empty()) return std::nullopt;
    auto w = x_window_info(id);
    if (!w || w->map_state != "IsViewable") return std::nullopt;
    return run_command("xdotool getwindowgeometry " + id + " 2>/dev/null");
}

// The shown window titled "Keyvale" of a process, once the window manager
// has taken it in: a request made before then can be undone by the window's
// own first configuration.
std::optional<std::string> visible_window_of(pid_t pid, std::chrono::milliseconds limit) {
    std::string id;
    wait_until(
        [&] {
            std::istringstream ids(run_command("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                               " --name '^Keyvale$' 2>/dev/null"));
            ids >> id;
            return !id.empty();
        },
        limit);
    if (id.empty()) return std::nullopt;
    // Taken in, and its place and size held still between two looks.
    std::optional<std::string> last;
    wait_until(
        [&] {
            auto now = managed_geometry(id);
            bool still = now && now == last;
            last = now;
            return still;
        },
        10s);
    return id;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        if (!has_program("xdotool") || !has_program("xwininfo") || !has_program("xprop"))
            GTEST_SKIP() << "xdotool, xwininfo and xprop are needed";
        exe_ = fs::canonical("/proc/self/exe").parent_path() / "keyvale";
        if (!fs::exists(exe_)) GTEST_SKIP() << exe_ << " is not built";
        // Short: the single-instance socket path must fit a Unix socket address.
        root_ = gtk_test::temp_root("p" + std::to_string(++launches_));
        env_ = gtk_test::own_program_folders(root_);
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
    EXPECT_FALSE(wait_exit(first, 500ms)) << "the process ended on a close request";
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
    // The program has taken the new size in: GTK marks the window's opaque
    // region after the configure event (which the window state notes) has
    // been handled and the window laid out again.
    wait_until([&] { return x_property(*id, "_NET_WM_OPAQUE_REGION").find("= 0, 0, 1000, 700") != std::string::npos; },
               10s);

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

#pragma once
// The desktop backend: one GTK window holding WebKitGTK web views, the
// program's own URI scheme, and the command bridge.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/window_state.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

class Tray;

// Opens the connection to the display the windows go to (GTK's set-up, done
// once per process; later calls answer at once). False when there is no
// display to open: the desktop window can't be shown.
bool open_display();

struct GtkOptions {
    std::string title;           // window title
    int width = 860;             // initial and minimum inner size, logical pixels
    int height = 600;
    std::string data_dir;        // web data (localStorage, IndexedDB)
    std::string cache_dir;
};

class GtkShell final : public Shell {
public:
    // `open_display` must have succeeded. Creates the main window (hidden) and
    // its view "main".
    explicit GtkShell(const GtkOptions& options);
    ~GtkShell() override;

    // Connects the core: commands go to its table, window events to it.
    void attach(Core& core);
    // Set-up hook: the page draws its own title bar.
    void remove_native_frame();
    // Runs the event loop until `request_exit`, SIGTERM or SIGINT (which end
    // the program like `quit`, so its state is saved); returns the status.
    int run();

    // Window state: applied once, before the window is first shown (size,
    // place, maximized, full screen, frame); read back at exit. Sizes and
    // places in physical pixels. A saved place on no current monitor is
    // dropped, so the window never opens out of sight.
    void apply_window_state(const shell::WindowState& state);
    shell::WindowState window_state() const;
    // False until the window was first placed on screen: a window that never
    // showed has no state worth keeping over the saved one.
    bool window_state_known() const;

    // Shell
    void dispatch(std::function<void()> fn) override;
    Status create_view(const std::string& label, const std::string& address, Size size) override;
    Status show_view(const std::string& label) override;
    Status hide_view(const std::string& label) override;
    Status close_view(const std::string& label) override;
    std::vector<std::string> view_labels() override;
    Status emit(const std::string& event, const Json& payload) override;
    Status emit_to(const std::string& label, const std::string& event, std::string payload_json) override;
    Status window_show() override;
    Status window_hide() override;
    Status window_focus() override;
    Status window_unminimize() override;
    Status window_minimize() override;
    Status window_toggle_maximize() override;
    Status window_begin_drag(const std::string& label) override;
    double scale_factor() override;
    Size client_size() override;
    Status set_tray(const std::string& quit_text, std::function<void()> on_quit) override;
    Status open_external(const std::string& address) override;
    void request_exit(int status) override;

    // For the platform parts built beside this one (tray, window state).
    void* native_window() const;
    // The WebKitWebView of a label, or null (tests drive pages through it).
    void* native_view(const std::string& label) const;
    // The tray icon, once `set_tray` made it (UI thread only).
    Tray* tray() const;

    // True on the thread that made the shell, which runs the event loop.
    bool on_ui_thread() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::thread::id ui_thread_;
};

}  // namespace shell::gtk

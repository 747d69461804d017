#pragma once
// The browser-mode backend: an HTTP server on 127.0.0.1 that serves the page
// and a host document, and carries the command bridge over WebSockets.
//
// The host document (served at "/") plays the main window: it keeps one
// iframe per web view, named by its label, and shows the one in front. It
// learns the views from its own socket, "/host?token=T", which receives the
// whole list after every change, so a reloaded host document rebuilds the same
// window. Each iframe loads "/index.html?label=L&token=T#<route>" and talks
// to the core over "/bridge?label=L&token=T".
//
// Threads: `run` runs the network loop (this backend's UI thread). The view
// list lives behind a mutex, so the core's view operations complete at once
// from any thread and never wait for the loop; what the host document must
// learn is posted to the loop.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace shell::web {

struct WebOptions {
    std::uint16_t port = 0;  // 0: any free port
    std::string token;       // required on every bridge and host connection
    // Larger page messages close their connection. Values the user edits
    // (a string of several megabytes) must still fit.
    std::size_t max_message_bytes = std::size_t{64} << 20;
    // A page that stops reading is dropped once this much waits for it.
    std::size_t max_outgoing_bytes = std::size_t{512} << 20;
};

class WebShell final : public Shell {
public:
    explicit WebShell(WebOptions options);
    ~WebShell() override;

    // Binds 127.0.0.1:port. A taken port is a failure that says so.
    Status listen();
    // The bound port (the chosen one when the options said 0).
    std::uint16_t port() const;
    // The address to open: http://127.0.0.1:PORT/?token=T
    std::string address() const;

    // Connects the core: bridge calls go to its command table, the main
    // view's page loads to its hook. Call before `run`.
    void attach(Core& core);
    // Ctrl+C and SIGTERM end the loop like `request_exit(0)`.
    void stop_on_signals();
    // Serves until `request_exit`; returns the requested status.
    int run();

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

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell::web

#pragma once
// The platform layer's face. The core sees windows, web views, the tray and
// the event loop only through this interface; the GTK backend (the desktop
// window) and the web backend (the page in a browser over loopback) implement
// it, and unit tests drive the core through a fake that records calls.
//
// A backend sees the core only through `Core`, the three calls it makes
// into it; it never knows the assembly behind them.
//
// Thread contract: every member may be called from any thread. Operations on
// windows and web views are carried out on the UI thread; a call from another
// thread waits for the result. The single exception is `dispatch`, which only
// posts.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/json_args.hpp"
#include "base/result.hpp"

namespace shell {

using base::Json;
using base::Result;
using base::Status;

struct Size {
    double width = 0;
    double height = 0;
};

// Events for a web view whose page is not ready yet wait for it, the newest
// this many of them; an older one is dropped when a new one arrives. A page
// that comes late still sees the events that describe the current state
// (they are sent when state changes, so the latest win), while a view whose
// page never comes holds a bounded share of memory. Both backends keep it.
inline constexpr std::size_t kMaxPendingEvents = 1000;

// What the core offers a backend.
class Core {
public:
    using Done = std::function<void(Result<Json>)>;

    virtual ~Core() = default;

    // A page's call: runs command `name` for the web view `label` as its own
    // task and hands the result to `done` exactly once, on a worker thread.
    // Never blocks. An unknown name or a failure comes back as a failure text.
    virtual void invoke(const std::string& label, const std::string& name, Json args, Done done) = 0;
    // Each completed load of the view "main" (UI thread).
    virtual void main_view_loaded() = 0;
    // The user asked to close the main window (UI thread).
    virtual void close_requested() = 0;
    // The page of web view `label` is gone (reloaded, navigated away, its
    // view closed): nobody waits for the answers of its calls any more.
    virtual void page_gone(const std::string& label) = 0;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Runs `fn` on the UI thread, later; never waits.
    virtual void dispatch(std::function<void()> fn) = 0;

    // Web views of the main window, by label. A created view is added at
    // (0, 0) with the given logical size, follows the window's size, loads
    // `address` (a path with fragment inside the program's own page, such as
    // "/#/tab/7/main/info"), is shown in front and takes the focus. Creating
    // a label that exists fails.
    virtual Status create_view(const std::string& label, const std::string& address, Size size) = 0;
    virtual Status show_view(const std::string& label) = 0;
    virtual Status hide_view(const std::string& label) = 0;
    virtual Status close_view(const std::string& label) = 0;
    // Labels of the main window's web views, in the window's order.
    virtual std::vector<std::string> view_labels() = 0;

    // Broadcast an event to every web view, the caller's included.
    virtual Status emit(const std::string& event, const Json& payload) = 0;
    // An event for the one web view `label` (a live stream's messages reach
    // only the page that opened it). `payload_json` is JSON text, sent as it
    // is: the caller has written it. Queued like a broadcast while the view's
    // page is not ready; nothing happens when there is no such view.
    virtual Status emit_to(const std::string& label, const std::string& event, std::string payload_json) = 0;

    // The main window.
    virtual Status window_show() = 0;
    virtual Status window_hide() = 0;
    virtual Status window_focus() = 0;
    virtual Status window_unminimize() = 0;
    virtual Status window_minimize() = 0;
    virtual Status window_toggle_maximize() = 0;
    // Starts a move of the window with the pointer, from the last button
    // press seen in the web view `label`.
    virtual Status window_begin_drag(const std::string& label) = 0;
    // Scale factor of the monitor the window is on (1 when there is none).
    virtual double scale_factor() = 0;
    // Client area in physical pixels.
    virtual Size client_size() = 0;

    // The notification-area icon: created on the first call, its one-item
    // menu replaced on later calls. `on_quit` runs on the UI thread when the
    // item is chosen.
    virtual Status set_tray(const std::string& quit_text, std::function<void()> on_quit) = 0;

    // Opens an address with the system's default handler.
    virtual Status open_external(const std::string& address) = 0;

    // Asks the event loop to end; the process then exits with `status`.
    virtual void request_exit(int status) = 0;
};

}  // namespace shell

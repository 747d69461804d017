#pragma once
// A Shell that records what the core asks of the platform. Views are kept in
// creation order with a visibility flag; any operation can be made to fail by
// naming it in `fail_ops` ("hide", "show", "close", "create", "emit", "tray").
#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace testing_support {

class FakeShell : public shell::Shell {
public:
    // One entry per live view; the initial main view keeps a zero size, and closing a view erases
    // its entry instead of hiding it.
    struct View {
        std::string label;
        std::string address;
        bool visible = true;
        shell::Size size{};
    };
    // Both emit and emit_to append one of these; only emit_to fills in the target label.
    struct Event {
        std::string name;
        base::Json payload;
        std::string label;  // the one view it went to; empty for a broadcast
    };

    // Starting with main present and visible lets tests hide or show "main" without a prior
    // create_view.
    FakeShell() { views_.push_back({"main", "/", true}); }

    // What happened, in order: "create:7", "hide:main", "show:7", "close:7",
    // "emit:update-tabs", "window_show", "exit:0", …
    std::vector<std::string> calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<View> views() const {
        std::lock_guard lock(mu_);
        return views_;
    }
    // Keeps creation order and skips hidden views.
    std::vector<std::string> visible_labels() const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (auto& v : views_)
            if (v.visible) out.push_back(v.label);
        return out;
    }
    // Clears both logs but leaves the views, so a test can drop setup traffic and still see the
    // views it produced.
    void clear_calls() {
        std::lock_guard lock(mu_);
        calls_.clear();
        events_.clear();
    }

    // Looked up by operation name under the lock by create, show, hide, close, emit, emit_to and
    // set_tray; the window_*, open and exit calls go through record and never consult it.
    std::set<std::string> fail_ops;
    double scale = 1.0;
    shell::Size client{860, 600};
    std::string tray_text;
    // Rises to 1 on the first successful set_tray only, which is also the only call that stores
    // tray_quit; later calls just replace tray_text.
    int tray_icons = 0;
    std::function<void()> tray_quit;
    // Hooks for ordering tests: run before a view is created (outside the
    // fake's lock) and after an event was recorded.
    std::function<void(const std::string& label)> before_create;
    std::function<void(const std::string& event)> after_emit;

    // Runs the work synchronously on the caller's thread, so its effects are visible as soon as
    // dispatch returns.
    void dispatch(std::function<void()> fn) override { fn(); }

    shell::Status create_view(const std::string& label, const std::string& address, shell::Size size) override {
        // Called before mu_ is taken, so the hook may call views() or calls() without deadlocking
        // on the non-recursive mutex.
        if (before_create) before_create(label);
        std::lock_guard lock(mu_);
        calls_.push_back("create:" + label);
        // The refusal check comes before the duplicate check, so with "create" in fail_ops even a
        // duplicate label reports "create refused".
        if (fail_ops.count("create")) return base::fail("create refused");
        // A duplicate label leaves views_ unchanged, though the attempt is still in calls_.
        if (find(label)) return base::fail("a webview with label `" + label + "` already exists");
        views_.push_back({label, address, true, size});
        return base::ok();
    }
    shell::Status show_view(const std::string& label) override { return set_visible(label, true, "show"); }
    shell::Status hide_view(const std::string& label) override { return set_visible(label, false, "hide"); }
    shell::Status close_view(const std::string& label) override {
        std::lock_guard lock(mu_);
        calls_.push_back("close:" + label);
        if (fail_ops.count("close")) return base::fail("close refused");
        // After erasing, a later show, hide or close of the same label fails with "webview not
        // found".
        auto it = std::find_if(views_.begin(), views_.end(), [&](auto& v) { return v.label == label; });
        if (it == views_.end()) return base::fail("webview not found: " + label);
        views_.erase(it);
        return base::ok();
    }
    std::vector<std::string> view_labels() override {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (auto& v : views_) out.push_back(v.label);
        return out;
    }
    shell::Status emit(const std::string& event, const base::Json& payload) override {
        {
            std::lock_guard lock(mu_);
            calls_.push_back("emit:" + event);
            if (fail_ops.count("emit")) return base::fail("emit refused");
            events_.push_back({event, payload, ""});
        }
        if (after_emit) after_emit(event);
        return base::ok();
    }
    // Recorded as "emit_to:<label>:<event>", the payload read back from its text.
    shell::Status emit_to(const std::string& label, const std::string& event, std::string payload_json) override {
        {
            std::lock_guard lock(mu_);
            calls_.push_back("emit_to:" + label + ":" + event);
            if (fail_ops.count("emit")) return base::fail("emit refused");
            // The payload text is parsed back into Json so tests compare emit and emit_to payloads
            // the same way.
            events_.push_back({event, base::Json::parse(payload_json), label});
        }
        if (after_emit) after_emit(event);
        return base::ok();
    }
    shell::Status window_show() override { return record("window_show"); }
    shell::Status window_hide() override { return record("window_hide"); }
    shell::Status window_focus() override { return record("window_focus"); }
    shell::Status window_unminimize() override { return record("window_unminimize"); }
    shell::Status window_minimize() override { return record("window_minimize"); }
    shell::Status window_toggle_maximize() override { return record("window_toggle_maximize"); }
    shell::Status window_begin_drag(const std::string& label) override { return record("window_begin_drag:" + label); }
    // Both return the public fields unguarded, so tests set scale and client before exercising the
    // code.
    double scale_factor() override { return scale; }
    shell::Size client_size() override { return client; }
    shell::Status set_tray(const std::string& quit_text, std::function<void()> on_quit) override {
        std::lock_guard lock(mu_);
        calls_.push_back("tray:" + quit_text);
        if (fail_ops.count("tray")) return base::fail("tray refused");
        if (tray_icons == 0) {
            ++tray_icons;
            tray_quit = std::move(on_quit);
        }
        tray_text = quit_text;
        return base::ok();
    }
    shell::Status open_external(const std::string& address) override { return record("open:" + address); }
    void request_exit(int status) override { record("exit:" + std::to_string(status)); }

private:
    // The returned pointer is into views_ and stays valid only while the caller holds mu_ and
    // nothing is pushed or erased.
    View* find(const std::string& label) {
        for (auto& v : views_)
            if (v.label == label) return &v;
        return nullptr;
    }
    // Shared by show_view and hide_view; `op` is both the call prefix and the fail_ops key.
    shell::Status set_visible(const std::string& label, bool visible, const char* op) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::string(op) + ":" + label);
        if (fail_ops.count(op)) return base::fail(std::string(op) + " refused");
        View* v = find(label);
        if (!v) return base::fail("webview not found: " + label);
        v->visible = visible;
        return base::ok();
    }
    // Never fails, which is why the window_*, open and exit operations cannot be made to fail.
    shell::Status record(std::string call) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(call));
        return base::ok();
    }

    mutable std::mutex mu_;
    std::vector<std::string> calls_;
    std::vector<Event> events_;
    std::vector<View> views_;
};

}  // namespace testing_support

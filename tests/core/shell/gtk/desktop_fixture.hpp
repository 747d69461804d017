#pragma once
// The desktop program in this test process, started as `keyvale` starts it
// on XDG folders of the test's own, under an X server with a window manager
// (scripts/test runs Xvfb + openbox; skipped without a display).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "app/desktop/desktop_program.hpp"
#include "gtk_test_support.hpp"
#include "process_support.hpp"

namespace gtk_test {

// The core as the shell sees it, passing every call on to the real one and
// noting which calls are still running and which view finished which
// command, so a test can wait for the pages' own calls.
class RecordingCore final : public shell::Core {
public:
    explicit RecordingCore(shell::Core& inner) : inner_(inner) {}

    void invoke(const std::string& label, const std::string& name, shell::Json args, Done done) override {
        {
            std::lock_guard lock(mu_);
            ++running_;
        }
        inner_.invoke(label, name, std::move(args),
                      [this, key = label + " " + name, done = std::move(done)](shell::Result<shell::Json> r) {
                          done(std::move(r));
                          std::lock_guard lock(mu_);
                          --running_;
                          finished_.insert(key);
                      });
    }
    void main_view_loaded() override { inner_.main_view_loaded(); }
    void close_requested() override { inner_.close_requested(); }
    void page_gone(const std::string& label) override { inner_.page_gone(label); }

    int running() {
        std::lock_guard lock(mu_);
        return running_;
    }
    bool finished(const std::string& label, const std::string& name) {
        std::lock_guard lock(mu_);
        return finished_.count(label + " " + name) > 0;
    }

private:
    shell::Core& inner_;
    std::mutex mu_;
    int running_ = 0;
    std::set<std::string> finished_;
};

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        // No session bus: the tray is an XEmbed GtkStatusIcon, which trayer hosts.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!shell::gtk::open_display()) GTEST_SKIP() << "cannot open the display";
        // Short: the single-instance socket path must fit a Unix socket address.
        root_ = temp_root("d" + std::to_string(++starts_));
        use_own_xdg_folders(root_);
        auto started = app::desktop::start({"keyvale"});
        ASSERT_TRUE(started) << started.error().reason;
        program_ = std::move(*started);
        // Between the shell and the core, to see the pages' own calls.
        calls_ = std::make_unique<RecordingCore>(program_->core());
        shell().attach(*calls_);
    }
    void TearDown() override {
        // Running commands may wait for the UI thread: let them end before
        // the pool waits for them. No new call starts once the loop stops.
        if (calls_) spin_until([&] { return calls_->running() == 0; }, std::chrono::seconds(10));
        program_.reset();
        calls_.reset();
        if (trayer_ > 0) stop(trayer_);
        if (!root_.empty()) std::filesystem::remove_all(root_.parent_path());
    }

    shell::gtk::GtkShell& shell() { return program_->shell(); }
    GtkWindow* window() { return GTK_WINDOW(shell().native_window()); }
    void* view(const std::string& label) { return shell().native_view(label); }
    bool loaded(const std::string& label) {
        return spin_until([&] {
            void* v = view(label);
            return v && !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(v));
        });
    }
    bool main_shown() { return spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window())); }) && loaded("main"); }
    std::string open_tab(const std::string& id, const std::string& name) {
        return call_from(view("main"), "tab_change", "{tab: {id: '" + id + "', name: '" + name + "'}}");
    }

    std::filesystem::path root_;
    pid_t trayer_ = -1;
    std::unique_ptr<app::desktop::Program> program_;
    std::unique_ptr<RecordingCore> calls_;
    static inline int starts_ = 0;
};

}  // namespace gtk_test

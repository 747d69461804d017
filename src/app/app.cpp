/*
 * Registers the program's commands in table_, which runs them on pool_, and answers the window
 * events the shell reports. `invoke` handles `request` calls apart from the others. It gives each
 * request a CancelSignal filed in requests_ under its page label and cancelId, refuses the request
 * beyond kMaxRunningRequests, and removes the entry when the call settles. `request_cancel` and
 * `page_gone` cancel through those entries. requests_mu_ guards requests_ and running_requests_,
 * which both the UI thread and the worker threads touch.
 */
#include "app/app.hpp"

#include "api/request.hpp"
#include "app/log_commands.hpp"
#include "app/secret_commands.hpp"
#include "app/ssh_commands.hpp"
#include "app/tab_commands.hpp"
#include "app/update_commands.hpp"
#include "rdb/cancel.hpp"
#include "rdb/ssh_tunnel.hpp"
#include "base/identity.hpp"
#include "shell/links.hpp"

namespace app {

namespace {

// A failed Status becomes a command failure; otherwise `data` (null by default) is wrapped in a
// success envelope.
CommandResult status_envelope(const Status& s, Json data = nullptr) {
    if (!s) return fail(s.error());
    return envelope(std::move(data));
}

}  // namespace

App::App(shell::Shell& shell) : App(shell, build_updater_options()) {}

App::App(shell::Shell& shell, update::UpdaterOptions updater)
    : shell_(shell), table_(pool_), updater_(std::move(updater)) {
    add_commands();
}

// The tasks still running use the members; wait for them before any is
// destroyed. A request reading through an SSH tunnel ends with its session.
App::~App() {
    close_kept_sessions();
    pool_.shutdown();
}

void App::close_kept_sessions() { rdb::close_ssh_sessions(); }

void App::add_commands() {
    // ctx.cancel is set only by App::invoke's request path, so a `request` entered through the
    // table directly runs with no cancel signal.
    table_.add("request", [](const CallContext& ctx, const Json& args) {
        return api::request_command(args, ctx.cancel);
    });

    // Stops the calling page's requests that carry this `cancelId` (a Stop
    // button): each fails at once with kStoppedText and its connection
    // closes, so a blocked command leaves nothing waiting on the server.
    // A page can stop only its own requests. The value is how many stopped.
    table_.add("request_cancel", [this](const CallContext& ctx, const Json& args) -> CommandResult {
        auto id = arg_string(args, "request_cancel", "cancelId");
        if (!id) return fail(id.error());
        std::lock_guard lock(requests_mu_);
        auto page = requests_.find(ctx.label);
        std::size_t stopped = 0;
        // Requests sent without a cancelId are filed under the empty key, so without the emptiness
        // check an empty id would stop all of them at once.
        if (page != requests_.end() && !id->empty()) {
            auto [first, last] = page->second.equal_range(*id);
            // Duplicate ids are allowed: two running requests with cancelId "a" both stop, and the
            // result is 2.
            for (auto it = first; it != last; ++it, ++stopped) it->second->cancel(rdb::kStoppedText);
        }
        return envelope(Json(stopped));
    });

    add_stream_commands(table_, streams_);

    add_tab_commands(table_, shell_, tabs_);

    add_secret_commands(table_);

    add_ssh_commands(table_);

    add_log_commands(table_);

    table_.add("emit_event", [this](const CallContext&, const Json& args) -> CommandResult {
        auto evt = arg_string(args, "emit_event", "evt");
        if (!evt) return fail(evt.error());
        auto data = arg_string(args, "emit_event", "data");
        if (!data) return fail(data.error());
        Json payload = Json::object();
        payload["evt"] = *evt;
        payload["data"] = *data;
        // The payload is forwarded as is; only the shell's emit status decides success.
        return status_envelope(shell_.emit("emit-event", payload));
    });

    table_.add("init_tray", [this](const CallContext&, const Json& args) -> CommandResult {
        auto text = arg_string(args, "init_tray", "text");
        if (!text) return fail(text.error());
        std::lock_guard lock(tray_mu_);
        // The tray's menu action ends the loop with status 0.
        return status_envelope(shell_.set_tray(*text, [this] { shell_.request_exit(0); }));
    });

    table_.add("quit", [this](const CallContext&, const Json&) -> CommandResult {
        shell_.request_exit(0);
        return envelope(nullptr);
    });

    // Operations of the page on its own window and web view.
    table_.add("window_label", [](const CallContext& ctx, const Json&) -> CommandResult { return Json(ctx.label); });
    table_.add("window_minimize",
               [this](const CallContext&, const Json&) { return status_envelope(shell_.window_minimize()); });
    table_.add("window_toggle_maximize",
               [this](const CallContext&, const Json&) { return status_envelope(shell_.window_toggle_maximize()); });
    table_.add("window_start_drag", [this](const CallContext& ctx, const Json&) {
        return status_envelope(shell_.window_begin_drag(ctx.label));
    });
    // The flag is set before the exit request, so it is already true when the loop ends and the
    // program reads it.
    add_update_commands(table_, shell_, updater_, [this] {
        restart_requested_ = true;
        shell_.request_exit(0);
    });

    table_.add("app_version", [](const CallContext&, const Json&) -> CommandResult { return Json(base::kVersion); });
    table_.add("open_external", [this](const CallContext&, const Json& args) -> CommandResult {
        auto url = arg_string(args, "open_external", "url");
        if (!url) return fail(url.error());
        // Only links the shell accepts as web, mail or phone links reach `open_external`.
        if (!shell::is_external_link(*url)) return fail("refused to open " + *url + ": not a web, mail or phone link");
        return status_envelope(shell_.open_external(*url));
    });
}

void App::invoke(const std::string& label, const std::string& name, Json args, Done done) {
    if (name != "request") {
        table_.invoke(CallContext{label}, name, std::move(args), std::move(done));
        return;
    }
    // The signal is shared by the map entry and the completion callback, so `request_cancel` and
    // `page_gone` never reach a freed signal while the request runs.
    auto signal = std::make_shared<rdb::CancelSignal>();
    std::string cancel_id;
    // A cancelId that is absent or not a string leaves the request under the empty key, so
    // `request_cancel` cannot stop it.
    if (const Json* id = find_member(args, "cancelId"); id && id->is_string()) cancel_id = id->get<std::string>();
    {
        std::lock_guard lock(requests_mu_);
        // The check and the count share one lock, so concurrent calls can never push
        // running_requests_ past the limit. A refused request answers at once with a code 5
        // envelope, not a command failure.
        if (running_requests_ >= kMaxRunningRequests) {
            std::string text = "too many requests are running at once (" + std::to_string(kMaxRunningRequests) +
                               "); this one was not sent: let some finish (a BLPOP waiting for its key, say) "
                               "and try again";
            done(Json(api::reply_json_text(api::failure(rdb::refusal(std::move(text))))));
            return;
        }
        ++running_requests_;
        requests_[label].emplace(std::move(cancel_id), signal);
    }
    // The context holds a raw pointer, which the callback's copy of `signal` keeps valid until the
    // call settles.
    table_.invoke(CallContext{label, signal.get()}, name, std::move(args),
                  [this, label, signal, done = std::move(done)](Result<Json> result) {
                      {
                          std::lock_guard lock(requests_mu_);
                          --running_requests_;
                          auto it = requests_.find(label);
                          if (it != requests_.end()) {
                              // Entries are matched by signal, not by cancelId, so only this
                              // request's entry goes even when others share its id. A page left
                              // with no entries is erased.
                              std::erase_if(it->second, [&](const auto& entry) { return entry.second == signal; });
                              if (it->second.empty()) requests_.erase(it);
                          }
                      }
                      // `done` runs after the lock is released.
                      done(std::move(result));
                  });
}

void App::page_gone(const std::string& label) {
    streams_.page_gone(label);
    std::lock_guard lock(requests_mu_);
    auto it = requests_.find(label);
    if (it == requests_.end()) return;
    // Entries are only cancelled here, not removed: each request's own completion removes its
    // entry and lowers the count.
    for (const auto& entry : it->second) entry.second->cancel(rdb::kCancelledText);
}

void App::main_view_loaded() {
    // Every load shows the window, so an activation deferred until the first
    // load needs nothing more than remembering that it came.
    main_loaded_ = true;
    // The window is shown on every load, including reloads after the first.
    shell_.window_show();
    shell_.window_focus();
}

void App::close_requested() { shell_.window_hide(); }

void App::second_launch() {
    if (!main_loaded_) return;  // the first load will show and focus the window
    shell_.window_show();
    shell_.window_focus();
}

}  // namespace app

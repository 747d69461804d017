#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

#include "shell/assets.hpp"
#include "base/log.hpp"
#include "shell/gtk/gtk_tray.hpp"
#include "shell/links.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kScheme = "keyvale";
constexpr const char* kOrigin = "keyvale://localhost/";
constexpr const char* kHandler = "keyvale";

// Calls the page's event entry point with typed arguments, so no payload is
// ever spliced into script text.
constexpr const char* kDispatchBody =
    "if (typeof window.__keyvaleEvent === 'function') window.__keyvaleEvent(name, JSON.parse(payload));";

bool is_own_page(WebKitWebView* web) {
    const char* uri = webkit_web_view_get_uri(web);
    return uri && g_str_has_prefix(uri, kOrigin);
}

std::string page_address(const std::string& address) {
    // "/#/settings" → "keyvale://localhost/#/settings"
    std::string path = address.empty() || address[0] != '/' ? "/" + address : address;
    return std::string("keyvale://localhost") + path;
}

}  // namespace

struct View {
    std::string label;
    WebKitWebView* web = nullptr;
    WebKitUserContentManager* ucm = nullptr;
    GtkShell::Impl* owner = nullptr;
    // Ready from the page's first bridge call until the next load starts;
    // events for a view that is not ready wait here.
    bool ready = false;
    std::vector<std::pair<std::string, std::string>> pending;
    // The last button press in the view: a window drag starts from it.
    guint press_button = 0;
    double press_x = 0, press_y = 0;
    guint32 press_time = 0;
};

struct GtkShell::Impl {
    GtkShell* self = nullptr;
    Core* app = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* stack = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    std::vector<std::unique_ptr<View>> views;  // window order; views[0] is "main"
    std::unique_ptr<Tray> tray;
    std::function<void()> on_quit;
    int exit_status = 0;
    bool quitting = false;
    guint signal_sources[2] = {0, 0};

    // The window's geometry as last seen, in logical pixels. `normal_*` is
    // the last size and place while neither maximized nor full screen, so
    // the state saved for a maximized window restores to the size it had.
    bool configured = false;
    int width = 0, height = 0, x = 0, y = 0;
    int normal_width = 0, normal_height = 0, normal_x = 0, normal_y = 0;
    bool maximized = false, fullscreen = false;

    void note_geometry();
    void show_from_tray();

    View* find(const std::string& label) {
        for (auto& v : views)
            if (v->label == label) return v.get();
        return nullptr;
    }

    View* add_view(const std::string& label, const std::string& address);
    void destroy_view(View* v);
    void deliver(View* v, const std::string& event, const std::string& payload_json);
    void flush(View* v);
};

// Runs `fn` on the UI thread and waits for its result; runs it directly when
// already there. "There" is the thread that made the shell, not whichever
// thread happens to hold the main context at the moment.
template <typename F>
static auto on_ui(GtkShell& shell, F&& fn) -> decltype(fn()) {
    if (shell.on_ui_thread()) return fn();
    std::packaged_task<decltype(fn())()> task(std::forward<F>(fn));
    auto result = task.get_future();
    shell.dispatch([&task] { task(); });
    return result.get();
}

// --- scheme ----------------------------------------------------------------

static void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    shell::ServedAsset asset = shell::serve_asset(path ? path : "/");
    gsize size = asset.body.size();
    GBytes* bytes = g_bytes_new(asset.body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset.mime.c_str());
    // fetch() reads the type from the headers, not from set_content_type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset.mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(shell::content_security_policy()).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// --- bridge ----------------------------------------------------------------

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
};

// A reply reaches the page as one string: "s" and a string value as it is,
// or "j" and the JSON text of any other value. Objects handed across the
// process boundary as values lose their member order, and a string (the
// `request` envelope, possibly 100 MB) would otherwise be escaped here and
// parsed again in the page for nothing.
static void settle(PendingReply* p, const base::Result<base::Json>& result) {
    if (result) {
        std::string text;
        if (result->is_string()) {
            const auto& s = result->get_ref<const std::string&>();
            text.reserve(s.size() + 1);
            text += 's';
            text += s;
        } else {
            text = "j" + result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(p->js, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(p->reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(p->reply, result.error().c_str());
    }
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->js);
    delete p;
}

static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* v = static_cast<View*>(data);
    if (!is_own_page(v->web)) {
        webkit_script_message_reply_return_error_message(reply, "commands are only accepted from the program's own pages");
        return TRUE;
    }
    std::string cmd;
    base::Json args = base::Json::object();
    char* json = jsc_value_to_json(message, 0);
    if (json) {
        auto parsed = base::Json::parse(json, nullptr, false);
        g_free(json);
        if (parsed.is_object()) {
            if (auto it = parsed.find("cmd"); it != parsed.end() && it->is_string()) cmd = it->get<std::string>();
            if (auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) args = std::move(*it);
        }
    }
    if (cmd.empty()) {
        webkit_script_message_reply_return_error_message(reply, "a command call needs a `cmd` name");
        return TRUE;
    }
    if (!v->ready) {
        v->ready = true;
        v->owner->flush(v);
    }
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    GtkShell* shell = v->owner->self;
    v->owner->app->invoke(v->label, cmd, std::move(args),
                                     [shell, pending](base::Result<base::Json> result) {
                                         auto shared = std::make_shared<base::Result<base::Json>>(std::move(result));
                                         shell->dispatch([pending, shared] { settle(pending, *shared); });
                                     });
    return TRUE;
}

void GtkShell::Impl::deliver(View* v, const std::string& event, const std::string& payload_json) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", event.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
    webkit_web_view_call_async_javascript_function(v->web, kDispatchBody, -1, g_variant_dict_end(&dict), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::Impl::flush(View* v) {
    auto pending = std::move(v->pending);
    v->pending.clear();
    for (auto& [event, payload] : pending) deliver(v, event, payload);
}

// --- views -----------------------------------------------------------------

static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (event == WEBKIT_LOAD_STARTED) v->ready = false;
    if (event == WEBKIT_LOAD_FINISHED && v->label == "main" && v->owner->app) v->owner->app->main_view_loaded();
}

static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* v = static_cast<View*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string address = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A target="_blank" link: web, mail and phone links go to the
        // system's handler; nothing opens inside the program.
        if (shell::is_external_link(address)) v->owner->self->open_external(address);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (g_str_has_prefix(address.c_str(), kOrigin) || address == "about:blank") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* v = static_cast<View*>(data);
    v->press_button = event->button;
    v->press_x = event->x_root;
    v->press_y = event->y_root;
    v->press_time = event->time;
    return FALSE;
}

View* GtkShell::Impl::add_view(const std::string& label, const std::string& address) {
    auto v = std::make_unique<View>();
    v->label = label;
    v->owner = this;
    v->ucm = webkit_user_content_manager_new();
    g_signal_connect(v->ucm, "script-message-with-reply-received::keyvale", G_CALLBACK(on_script_message), v.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(v->ucm, kHandler, nullptr);
    // Every view shares the first one's web process: less memory, and
    // localStorage written in one view is seen at once in the others.
    WebKitWebView* related = views.empty() ? nullptr : views.front()->web;
    if (related)
        v->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", v->ucm, "settings",
                                              settings, "related-view", related, nullptr));
    else
        v->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              v->ucm, "settings", settings, nullptr));
    GdkRGBA background{0.98, 0.98, 0.98, 1.0};
    webkit_web_view_set_background_color(v->web, &background);
    g_signal_connect(v->web, "load-changed", G_CALLBACK(on_load_changed), v.get());
    g_signal_connect(v->web, "decide-policy", G_CALLBACK(on_decide_policy), v.get());
    g_signal_connect(v->web, "create", G_CALLBACK(on_create), v.get());
    g_signal_connect(v->web, "button-press-event", G_CALLBACK(on_button_press), v.get());
    gtk_stack_add_named(GTK_STACK(stack), GTK_WIDGET(v->web), label.c_str());
    webkit_web_view_load_uri(v->web, page_address(address).c_str());
    View* raw = v.get();
    views.push_back(std::move(v));
    return raw;
}

void GtkShell::Impl::destroy_view(View* v) {
    g_signal_handlers_disconnect_by_data(v->web, v);
    g_signal_handlers_disconnect_by_data(v->ucm, v);
    webkit_user_content_manager_unregister_script_message_handler(v->ucm, kHandler);
    gtk_widget_destroy(GTK_WIDGET(v->web));
    g_object_unref(v->ucm);
    views.erase(std::find_if(views.begin(), views.end(), [v](auto& p) { return p.get() == v; }));
}

// --- window ----------------------------------------------------------------

static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (impl->app) impl->app->close_requested();
    return TRUE;  // the window and its views stay alive
}

void GtkShell::Impl::note_geometry() {
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    configured = true;
    if (!maximized && !fullscreen) {
        normal_width = width;
        normal_height = height;
        normal_x = x;
        normal_y = y;
    }
}

// Left click on the tray icon: show, focus, and restore a minimized window.
void GtkShell::Impl::show_from_tray() {
    gtk_widget_show(window);
    gtk_window_deiconify(GTK_WINDOW(window));
    gtk_window_present(GTK_WINDOW(window));
}

static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    static_cast<GtkShell::Impl*>(data)->note_geometry();
    return FALSE;
}

static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    impl->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    impl->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
}

GtkShell::GtkShell(const GtkOptions& options) : impl_(std::make_unique<Impl>()), ui_thread_(std::this_thread::get_id()) {
    impl_->self = this;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr);
    impl_->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(impl_->context, kScheme, serve_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    impl_->settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(impl_->settings, TRUE);
    webkit_settings_set_enable_developer_extras(impl_->settings, g_getenv("KEYVALE_DEVTOOLS") != nullptr);

    impl_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(impl_->window);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.width, options.height);
    GdkGeometry hints{};
    hints.min_width = options.width;
    hints.min_height = options.height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_focus_on_map(window, TRUE);
    g_signal_connect(impl_->window, "delete-event", G_CALLBACK(on_delete), impl_.get());
    g_signal_connect(impl_->window, "configure-event", G_CALLBACK(on_configure), impl_.get());
    g_signal_connect(impl_->window, "window-state-event", G_CALLBACK(on_window_state), impl_.get());

    impl_->stack = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(impl_->stack), GTK_STACK_TRANSITION_TYPE_NONE);
    gtk_container_add(GTK_CONTAINER(impl_->window), impl_->stack);
    gtk_widget_show(impl_->stack);

    View* main = impl_->add_view("main", "/");
    gtk_widget_show(GTK_WIDGET(main->web));
}

GtkShell::~GtkShell() {
    for (guint id : impl_->signal_sources)
        if (id) g_source_remove(id);
    impl_->tray.reset();
    while (!impl_->views.empty()) impl_->destroy_view(impl_->views.back().get());
    if (impl_->window) gtk_widget_destroy(impl_->window);
    g_object_unref(impl_->settings);
    g_object_unref(impl_->context);
}

void GtkShell::attach(Core& app) { impl_->app = &app; }

void GtkShell::remove_native_frame() { gtk_window_set_decorated(GTK_WINDOW(impl_->window), FALSE); }

void* GtkShell::native_window() const { return impl_->window; }

void* GtkShell::native_view(const std::string& label) const {
    View* v = impl_->find(label);
    return v ? v->web : nullptr;
}

Tray* GtkShell::tray() const { return impl_->tray.get(); }

int GtkShell::run() {
    // SIGTERM and SIGINT end the program through the loop, as `quit` does,
    // so the window state is still written.
    const int signals[2] = {SIGTERM, SIGINT};
    for (int i = 0; i < 2; ++i)
        if (!impl_->signal_sources[i])
            impl_->signal_sources[i] = g_unix_signal_add(
                signals[i],
                +[](gpointer data) -> gboolean {
                    static_cast<GtkShell*>(data)->request_exit(0);
                    return G_SOURCE_CONTINUE;
                },
                this);
    if (!impl_->quitting) gtk_main();
    return impl_->exit_status;
}

static bool on_some_monitor(int x, int y, int width, int height) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        if (x < area.x + area.width && x + width > area.x && y < area.y + area.height && y + height > area.y)
            return true;
    }
    return false;
}

void GtkShell::apply_window_state(const shell::WindowState& state) {
    GtkWindow* w = GTK_WINDOW(impl_->window);
    // Before the window is realized its scale factor is the screen's.
    GdkScreen* screen = gtk_window_get_screen(w);
    int scale = 1;
    if (GdkDisplay* display = screen ? gdk_screen_get_display(screen) : nullptr)
        if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display)) scale = gdk_monitor_get_scale_factor(monitor);
    if (scale < 1) scale = 1;
    int width = static_cast<int>(state.width) / scale, height = static_cast<int>(state.height) / scale;
    if (width > 0 && height > 0) gtk_window_set_default_size(w, width, height);  // the minimum size still holds
    // A maximized window goes back to where it was before maximizing.
    int x = (state.maximized ? state.prev_x : state.x) / scale;
    int y = (state.maximized ? state.prev_y : state.y) / scale;
    if (on_some_monitor(x, y, std::max(width, 1), std::max(height, 1))) {
        gtk_window_set_position(w, GTK_WIN_POS_NONE);
        gtk_window_move(w, x, y);
    }
    gtk_window_set_decorated(w, state.decorated);
    if (state.maximized) gtk_window_maximize(w);
    if (state.fullscreen) gtk_window_fullscreen(w);
    // `visible` is not applied: the window shows itself once its page has
    // loaded, whatever it was at the last exit.
}

bool GtkShell::window_state_known() const { return impl_->configured; }

shell::WindowState GtkShell::window_state() const {
    Impl& i = *impl_;
    GtkWindow* w = GTK_WINDOW(i.window);
    if (!i.configured) i.note_geometry();
    int scale = gtk_widget_get_scale_factor(i.window);
    if (scale < 1) scale = 1;
    shell::WindowState s;
    s.width = static_cast<std::uint32_t>(std::max(i.normal_width, 0) * scale);
    s.height = static_cast<std::uint32_t>(std::max(i.normal_height, 0) * scale);
    s.x = i.x * scale;
    s.y = i.y * scale;
    s.prev_x = i.normal_x * scale;
    s.prev_y = i.normal_y * scale;
    s.maximized = i.maximized;
    s.visible = gtk_widget_get_visible(i.window);
    s.decorated = gtk_window_get_decorated(w);
    s.fullscreen = i.fullscreen;
    return s;
}

bool GtkShell::on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

void GtkShell::dispatch(std::function<void()> fn) {
    // Always queued on the default context: g_main_context_invoke would run
    // `fn` right here on a worker whenever the UI thread is between two loop
    // iterations (or has not started its loop yet), and GTK must only ever be
    // touched from the UI thread.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

Status GtkShell::create_view(const std::string& label, const std::string& address, Size) {
    return on_ui(*this, [&]() -> Status {
        if (impl_->find(label)) return base::fail("a webview with label `" + label + "` already exists");
        View* v = impl_->add_view(label, address);
        // The stack gives every view the whole client area and keeps it
        // there on resize, so the size argument needs no further work.
        gtk_widget_show(GTK_WIDGET(v->web));
        gtk_stack_set_visible_child(GTK_STACK(impl_->stack), GTK_WIDGET(v->web));
        gtk_widget_grab_focus(GTK_WIDGET(v->web));
        return base::ok();
    });
}

Status GtkShell::show_view(const std::string& label) {
    return on_ui(*this, [&]() -> Status {
        View* v = impl_->find(label);
        if (!v) return base::fail("webview not found: " + label);
        gtk_widget_show(GTK_WIDGET(v->web));
        gtk_stack_set_visible_child(GTK_STACK(impl_->stack), GTK_WIDGET(v->web));
        gtk_widget_grab_focus(GTK_WIDGET(v->web));
        return base::ok();
    });
}

Status GtkShell::hide_view(const std::string& label) {
    return on_ui(*this, [&]() -> Status {
        View* v = impl_->find(label);
        if (!v) return base::fail("webview not found: " + label);
        gtk_widget_hide(GTK_WIDGET(v->web));
        return base::ok();
    });
}

Status GtkShell::close_view(const std::string& label) {
    return on_ui(*this, [&]() -> Status {
        View* v = impl_->find(label);
        if (!v) return base::fail("webview not found: " + label);
        if (v == impl_->views.front().get()) return base::fail("the main webview cannot be closed");
        impl_->destroy_view(v);
        return base::ok();
    });
}

std::vector<std::string> GtkShell::view_labels() {
    return on_ui(*this, [&] {
        std::vector<std::string> labels;
        for (auto& v : impl_->views) labels.push_back(v->label);
        return labels;
    });
}

Status GtkShell::emit(const std::string& event, const Json& payload) {
    std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    dispatch([impl = impl_.get(), event, text] {
        for (auto& v : impl->views) {
            if (v->ready)
                impl->deliver(v.get(), event, text);
            else
                v->pending.emplace_back(event, text);
        }
    });
    return base::ok();
}

Status GtkShell::window_show() {
    return on_ui(*this, [&] {
        gtk_widget_show(impl_->window);
        return base::ok();
    });
}

Status GtkShell::window_hide() {
    return on_ui(*this, [&] {
        gtk_widget_hide(impl_->window);
        return base::ok();
    });
}

Status GtkShell::window_focus() {
    return on_ui(*this, [&] {
        gtk_window_present(GTK_WINDOW(impl_->window));
        return base::ok();
    });
}

Status GtkShell::window_unminimize() {
    return on_ui(*this, [&] {
        gtk_window_deiconify(GTK_WINDOW(impl_->window));
        return base::ok();
    });
}

Status GtkShell::window_minimize() {
    return on_ui(*this, [&] {
        gtk_window_iconify(GTK_WINDOW(impl_->window));
        return base::ok();
    });
}

Status GtkShell::window_toggle_maximize() {
    return on_ui(*this, [&] {
        GtkWindow* w = GTK_WINDOW(impl_->window);
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        return base::ok();
    });
}

Status GtkShell::window_begin_drag(const std::string& label) {
    return on_ui(*this, [&]() -> Status {
        View* v = impl_->find(label);
        if (!v || v->press_button == 0) return base::fail("no button press to start a drag from");
        gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), static_cast<gint>(v->press_button),
                                   static_cast<gint>(v->press_x), static_cast<gint>(v->press_y), v->press_time);
        return base::ok();
    });
}

double GtkShell::scale_factor() {
    return on_ui(*this, [&] {
        GdkWindow* gdk = gtk_widget_get_window(impl_->window);
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk && display ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
        int factor = monitor ? gdk_monitor_get_scale_factor(monitor) : 0;
        return factor > 0 ? double(factor) : 1.0;
    });
}

Size GtkShell::client_size() {
    double factor = scale_factor();
    return on_ui(*this, [&] {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
        return Size{w * factor, h * factor};
    });
}

Status GtkShell::set_tray(const std::string& quit_text, std::function<void()> on_quit) {
    return on_ui(*this, [&]() -> Status {
        if (impl_->tray) return impl_->tray->set_menu(quit_text);
        impl_->on_quit = std::move(on_quit);
        Impl* impl = impl_.get();
        auto tray = Tray::create(quit_text, TrayActions{[impl] { impl->show_from_tray(); },
                                                        [impl] {
                                                            if (impl->on_quit) impl->on_quit();
                                                        }});
        if (!tray) return base::fail(tray.error());
        impl_->tray = std::move(*tray);
        return base::ok();
    });
}

Status GtkShell::open_external(const std::string& address) {
    return on_ui(*this, [&]() -> Status {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "could not open " + address;
            if (error) g_error_free(error);
            return base::fail(text);
        }
        return base::ok();
    });
}

void GtkShell::request_exit(int status) {
    dispatch([impl = impl_.get(), status] {
        impl->exit_status = status;
        if (!impl->quitting) {
            impl->quitting = true;
            if (gtk_main_level() > 0) gtk_main_quit();
        }
    });
}

}  // namespace shell::gtk

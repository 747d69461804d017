// The shell itself: making and ending the window, web context and views;
// the event loop, the UI-thread entry point, tray, external links, exit.
// The parts live beside it: gtk_scheme.cpp (the program's own scheme),
// gtk_bridge.cpp (commands and events), gtk_views.cpp (web views),
// gtk_window.cpp (window geometry and operations).
#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <thread>

#include "shell/gtk/gtk_shell_impl.hpp"

namespace shell::gtk {

bool open_display() { return gtk_init_check(nullptr, nullptr); }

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
    impl_->handle_downloads();

    impl_->settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(impl_->settings, TRUE);
    webkit_settings_set_enable_developer_extras(impl_->settings, g_getenv("KEYVALE_DEVTOOLS") != nullptr);
    // The pages are forms, tables and lists: drawn without the GPU they show
    // sooner and each open tab costs a third of the memory, because no view
    // keeps GL layers of its own (with software GL, as on machines without a
    // GPU driver, the difference is largest).
    webkit_settings_set_hardware_acceleration_policy(impl_->settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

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
    impl_->watch_window();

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
    // The core may be gone before the shell: it hears nothing of the end.
    impl_->app = nullptr;
    while (!impl_->views.empty()) impl_->destroy_view(impl_->views.back().get());
    if (impl_->window) gtk_widget_destroy(impl_->window);
    g_object_unref(impl_->settings);
    g_object_unref(impl_->context);
}

void GtkShell::attach(Core& app) { impl_->app = &app; }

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

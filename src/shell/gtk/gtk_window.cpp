// The main window: close requests, geometry kept for the window state, and
// the window operations the core asks for.
#include <algorithm>
#include <cstdint>

#include "shell/gtk/gtk_shell_impl.hpp"

namespace shell::gtk {

namespace {

// Hands a close request to the core when an app is attached; returning TRUE stops GTK's default
// handling, so whether anything closes is up to the core.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (impl->app) impl->app->close_requested();
    return TRUE;  // the window and its views stay alive
}

// Runs on every move and resize, so the kept geometry follows the window; returning FALSE lets
// GTK's own handling go on.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    static_cast<GtkShell::Impl*>(data)->note_geometry();
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    // Each mask result becomes a bool; note_geometry reads both flags to decide whether the size
    // counts as the normal one.
    impl->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    impl->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
}

// True when the rectangle overlaps any monitor's area by at least one pixel; with no display
// nothing counts as on screen.
bool on_some_monitor(int x, int y, int width, int height) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        // Overlap on both axes; touching edges don't count: a window at x=1920 beside a monitor at
        // 0 that is 1920 wide is off that monitor.
        if (x < area.x + area.width && x + width > area.x && y < area.y + area.height && y + height > area.y)
            return true;
    }
    return false;
}

}  // namespace

// `this` is the signal data, so the Impl must stay alive as long as the window can send these
// signals.
void GtkShell::Impl::watch_window() {
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
}

void GtkShell::Impl::note_geometry() {
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    // Marks that real geometry has been read; window_state_known reports it and window_state reads
    // it on demand until then.
    configured = true;
    // Only a normal window's size and place are kept, so normal_* still hold the restore geometry
    // while maximized or fullscreen.
    if (!maximized && !fullscreen) {
        normal_width = width;
        normal_height = height;
        normal_x = x;
        normal_y = y;
    }
}

// Left click on the tray icon: show, focus, and restore a minimized window.
void GtkShell::Impl::show_from_tray() {
    // Show maps a hidden window, deiconify undoes a minimize, and present raises it and gives it
    // focus.
    gtk_widget_show(window);
    gtk_window_deiconify(GTK_WINDOW(window));
    gtk_window_present(GTK_WINDOW(window));
}

// The saved state is in physical pixels and is divided by the scale to get GTK's logical units:
// 2560×1440 at scale 2 gives a default size of 1280×720.
void GtkShell::apply_window_state(const shell::WindowState& state) {
    GtkWindow* w = GTK_WINDOW(impl_->window);
    // Before the window is realized its scale factor is the screen's.
    GdkScreen* screen = gtk_window_get_screen(w);
    int scale = 1;
    if (GdkDisplay* display = screen ? gdk_screen_get_display(screen) : nullptr)
        if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display)) scale = gdk_monitor_get_scale_factor(monitor);
    // With no screen, display or primary monitor the scale stays 1; values below 1 are raised to 1
    // so the divisions below are defined.
    if (scale < 1) scale = 1;
    int width = static_cast<int>(state.width) / scale, height = static_cast<int>(state.height) / scale;
    // A zero width or height leaves GTK's default size untouched.
    if (width > 0 && height > 0) gtk_window_set_default_size(w, width, height);  // the minimum size still holds
    // A maximized window goes back to where it was before maximizing.
    int x = (state.maximized ? state.prev_x : state.x) / scale;
    int y = (state.maximized ? state.prev_y : state.y) / scale;
    // The position is applied only if it still lands on a connected monitor, so a window saved on
    // a screen that has since gone is placed by the window manager instead; zero sizes are tested
    // as 1.
    if (on_some_monitor(x, y, std::max(width, 1), std::max(height, 1))) {
        // No placement policy, so the explicit move is where the window goes.
        gtk_window_set_position(w, GTK_WIN_POS_NONE);
        gtk_window_move(w, x, y);
    }
    gtk_window_set_decorated(w, state.decorated);
    // Maximize and fullscreen come after size and position, which stay as the geometry to restore
    // to.
    if (state.maximized) gtk_window_maximize(w);
    if (state.fullscreen) gtk_window_fullscreen(w);
    // `visible` is not applied: the window shows itself once its page has
    // loaded, whatever it was at the last exit.
}

// False until note_geometry has run at least once.
bool GtkShell::window_state_known() const { return impl_->configured; }

// The inverse of apply_window_state: logical geometry times the widget's scale factor gives
// physical pixels.
shell::WindowState GtkShell::window_state() const {
    Impl& i = *impl_;
    GtkWindow* w = GTK_WINDOW(i.window);
    // Without a configure event yet, the geometry is read from GTK now.
    if (!i.configured) i.note_geometry();
    int scale = gtk_widget_get_scale_factor(i.window);
    if (scale < 1) scale = 1;
    shell::WindowState s;
    // A negative size is clamped to 0 before the unsigned cast.
    s.width = static_cast<std::uint32_t>(std::max(i.normal_width, 0) * scale);
    s.height = static_cast<std::uint32_t>(std::max(i.normal_height, 0) * scale);
    s.x = i.x * scale;
    s.y = i.y * scale;
    // prev_x/prev_y are the last normal position, which apply_window_state uses when the state is
    // maximized.
    s.prev_x = i.normal_x * scale;
    s.prev_y = i.normal_y * scale;
    s.maximized = i.maximized;
    // Recorded, though apply_window_state doesn't act on it.
    s.visible = gtk_widget_get_visible(i.window);
    s.decorated = gtk_window_get_decorated(w);
    s.fullscreen = i.fullscreen;
    return s;
}

void GtkShell::remove_native_frame() { gtk_window_set_decorated(GTK_WINDOW(impl_->window), FALSE); }

Status GtkShell::window_show() {
    // on_ui runs the lambda on the UI thread; the reference captures are used within this call.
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

// Decides from GTK's current maximized state, not from the flag kept by on_window_state.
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
        // press_button 0 means no press has been recorded for the view; an unknown label fails the
        // same way.
        if (!v || v->press_button == 0) return base::fail("no button press to start a drag from");
        gtk_window_begin_move_drag(GTK_WINDOW(impl_->window), static_cast<gint>(v->press_button),
                                   static_cast<gint>(v->press_x), static_cast<gint>(v->press_y), v->press_time);
        return base::ok();
    });
}

// Before the window is realized it has no GdkWindow, and then, or with no monitor or a factor of
// 0, the result is 1.0.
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
    // The factor is fetched before the lambda, through scale_factor's own UI-thread call; 800×600
    // logical at factor 2 gives 1600×1200.
    double factor = scale_factor();
    return on_ui(*this, [&] {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(impl_->window), &w, &h);
        return Size{w * factor, h * factor};
    });
}

// The GtkWidget pointer of the main window, untyped.
void* GtkShell::native_window() const { return impl_->window; }

}  // namespace shell::gtk

// The tray icon's shared parts and the choice of its kind; the kinds are in
// gtk_tray_sni.cpp (StatusNotifierItem) and gtk_tray_status_icon.cpp
// (GtkStatusIcon).
#include "shell/gtk/gtk_tray.hpp"

#include <atomic>
#include <string>

#include "shell/gtk/gtk_tray_impl.hpp"

namespace shell::gtk {

namespace {

#include "shell/gtk/logo_png.inc"

// Counts successful calls to Tray::create; it is raised only after the icon is made and is never
// lowered, so destroying a tray leaves the count as it was.
std::atomic<int> g_created{0};

// Decodes the embedded PNG bytes with a loader. The pixbuf belongs to the loader, so one reference
// is taken before the loader is released. The caller owns that reference, which Tray::Impl's
// destructor drops. On failure the GError message goes into the result, or "no PNG loader" when
// the loader could not be made.
base::Result<GdkPixbuf*> load_logo() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    if (!loader || !gdk_pixbuf_loader_write(loader, kLogoPng, sizeof kLogoPng, &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
        std::string text = std::string("cannot decode the tray image: ") + (error ? error->message : "no PNG loader");
        if (error) g_error_free(error);
        if (loader) g_object_unref(loader);
        return base::fail(text);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    if (!pixbuf) return base::fail("cannot decode the tray image");
    return pixbuf;
}

// The Impl pointer is the signal's data, so the menu must not outlive that Impl. Impl's destructor
// destroys the menu, and set_menu destroys the menu it replaces. The unary plus turns the
// capture-less lambda into the plain function pointer that G_CALLBACK needs.
GtkWidget* build_menu(const std::string& text, Tray::Impl* impl) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* impl = static_cast<Tray::Impl*>(data);
                         if (impl->actions.quit) impl->actions.quit();
                     }),
                     impl);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show_all(menu);
    return menu;
}

}  // namespace

Tray::Impl::~Impl() {
    // The icon goes first because a StatusIcon pops `menu` and a StatusNotifierItem reads `logo`
    // for its pixmap; each may run until the icon is gone.
    icon.reset();  // it may still point at the menu and the logo
    if (menu) gtk_widget_destroy(menu);
    if (logo) g_object_unref(logo);
}

void Tray::Impl::popup_at(int x, int y) {
    GdkWindow* root = gdk_get_default_root_window();
    // The point arrives in physical pixels and GTK places menus in logical ones. With a root scale
    // of 2, a click at (300, 120) becomes (150, 60). A missing root, or a scale below 1, counts as
    // 1.
    int scale = root ? gdk_window_get_scale_factor(root) : 1;
    if (scale < 1) scale = 1;
    GdkRectangle at{x / scale, y / scale, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

base::Result<std::unique_ptr<Tray>> Tray::create(const std::string& quit_text, TrayActions actions) {
    auto impl = std::make_unique<Impl>();
    impl->actions = std::move(actions);
    // An early return here destroys impl while logo and menu are still null. A failure at the icon
    // step below releases the menu and logo through Impl's destructor.
    auto logo = load_logo();
    if (!logo) return base::fail(logo.error());
    impl->logo = *logo;
    impl->text = quit_text;
    impl->menu = build_menu(quit_text, impl.get());

    // A non-null bus carries a reference that make_status_notifier_item takes over. Without a
    // watcher the XEmbed GtkStatusIcon is used.
    GDBusConnection* bus = bus_with_watcher();
    auto icon = bus ? make_status_notifier_item(*impl, bus) : make_status_icon(*impl);
    if (!icon) return base::fail(icon.error());
    impl->icon = std::move(*icon);
    ++g_created;
    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

base::Status Tray::set_menu(const std::string& quit_text) {
    // The new menu is built before the old one is destroyed, so on failure the old menu and its
    // text stay in place.
    GtkWidget* menu = build_menu(quit_text, impl_.get());
    if (!menu) return base::fail("cannot create the tray menu");
    if (impl_->menu) gtk_widget_destroy(impl_->menu);
    impl_->menu = menu;
    impl_->text = quit_text;
    return base::ok();
}

const char* Tray::kind() const { return impl_->icon->kind(); }

bool Tray::shown_by_host() const { return impl_->icon->shown_by_host(); }

std::string Tray::menu_text() const { return impl_->text; }

// (10, 10) is taken as physical pixels, as a ContextMenu call would send.
void Tray::popup_menu_for_test() { impl_->popup_at(10, 10); }

void* Tray::native_menu() const { return impl_->menu; }

void* Tray::native_status_icon() const { return impl_->icon->native_status_icon(); }

int Tray::created_count() { return g_created.load(); }

}  // namespace shell::gtk

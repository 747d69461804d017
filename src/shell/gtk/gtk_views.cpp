// The web views of the main window: one GtkStack page each, all sharing the
// first view's web process; navigation kept inside the program's own pages.
#include <algorithm>
#include <string>

#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/links.hpp"

namespace shell::gtk {

// A view that has not loaded anything yet has a null URI and does not count as an own page.
bool is_own_page(WebKitWebView* web) {
    const char* uri = webkit_web_view_get_uri(web);
    return uri && g_str_has_prefix(uri, kOrigin);
}

namespace {

std::string page_address(const std::string& address) {
    // "/#/settings" → "keyvale://localhost/#/settings"
    std::string path = address.empty() || address[0] != '/' ? "/" + address : address;
    return std::string("keyvale://localhost") + path;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        // A new page replaces the old one: its calls still waiting have no
        // one to answer to.
        v->ready = false;
        // The app learns the label's page is gone on every load start, reloads included.
        if (v->owner->app) v->owner->app->page_gone(v->label);
    }
    // Fires on each finished load of the view labelled "main", so a reload calls main_view_loaded
    // again.
    if (event == WEBKIT_LOAD_FINISHED && v->label == "main" && v->owner->app) v->owner->app->main_view_loaded();
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* v = static_cast<View*>(data);
    // Response decisions are left to WebKit's default. Only navigations and new-window requests
    // are filtered.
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
        // Returning TRUE with the decision ignored means nothing opens inside the program, whether
        // or not the link was handed to the system.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Only addresses under kOrigin, about:blank and our own blob: URLs load. Any other navigation
    // in the same view is dropped silently.
    if (g_str_has_prefix(address.c_str(), kOrigin) || address == "about:blank") return FALSE;
    // A file the page made itself (a downloaded value): a Blob of our origin.
    if (g_str_has_prefix(address.c_str(), "blob:") && g_str_has_prefix(address.c_str() + 5, kOrigin)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returning null refuses every new web view. Links that would have opened one were already routed
// in on_decide_policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Stores the last press in root coordinates on the View for other code to read. FALSE lets WebKit
// handle the click as usual.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* v = static_cast<View*>(data);
    v->press_button = event->button;
    v->press_x = event->x_root;
    v->press_y = event->y_root;
    v->press_time = event->time;
    return FALSE;
}

}  // namespace

View* GtkShell::Impl::add_view(const std::string& label, const std::string& address) {
    auto v = std::make_unique<View>();
    v->label = label;
    v->owner = this;
    v->ucm = webkit_user_content_manager_new();
    // The View pointer is the signal's data; destroy_view disconnects it before the View is freed.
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
    // The pointer stays valid while the unique_ptr is in `views`, that is, until destroy_view
    // erases it.
    View* raw = v.get();
    views.push_back(std::move(v));
    return raw;
}

void GtkShell::Impl::destroy_view(View* v) {
    // The app is told first, while the view still exists. The handlers are then cut so no WebKit
    // signal reaches v after it is freed.
    if (app) app->page_gone(v->label);
    g_signal_handlers_disconnect_by_data(v->web, v);
    g_signal_handlers_disconnect_by_data(v->ucm, v);
    webkit_user_content_manager_unregister_script_message_handler(v->ucm, kHandler);
    gtk_widget_destroy(GTK_WIDGET(v->web));
    g_object_unref(v->ucm);
    // v must be an element of `views`. Erasing it frees the View, so v is dangling afterwards.
    views.erase(std::find_if(views.begin(), views.end(), [v](auto& p) { return p.get() == v; }));
}

Status GtkShell::create_view(const std::string& label, const std::string& address, Size) {
    // on_ui runs the lambda on the UI thread. Capturing by reference works because the arguments
    // outlive that run.
    return on_ui(*this, [&]() -> Status {
        // Labels are unique. A second view with the same label is refused and nothing is created.
        if (impl_->find(label)) return base::fail("a webview with label `" + label + "` already exists");
        View* v = impl_->add_view(label, address);
        // The stack gives every view the whole client area and keeps it
        // there on resize, so the size argument needs no further work.
        gtk_widget_show(GTK_WIDGET(v->web));
        // A new view becomes the visible page and takes the keyboard focus at once.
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
        // The first view is the one every later view is related to through "related-view", so it
        // is refused here. That a view was found means `views` is not empty.
        if (v == impl_->views.front().get()) return base::fail("the main webview cannot be closed");
        impl_->destroy_view(v);
        return base::ok();
    });
}

std::vector<std::string> GtkShell::view_labels() {
    return on_ui(*this, [&] {
        std::vector<std::string> labels;
        // Labels come back in creation order, the main view first.
        for (auto& v : impl_->views) labels.push_back(v->label);
        return labels;
    });
}

void* GtkShell::native_view(const std::string& label) const {
    // Reads the views directly, without on_ui, so it runs on the caller's thread.
    View* v = impl_->find(label);
    return v ? v->web : nullptr;
}

}  // namespace shell::gtk

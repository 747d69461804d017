// The command bridge: page → core calls through the WebKit script message
// handler (one reply per call, always), core → page events through a typed
// call of the page's event entry point.
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/gtk/reply_tag.hpp"

namespace shell::gtk {

namespace {

// Calls the page's event entry point with typed arguments, so no payload is
// ever spliced into script text.
constexpr const char* kDispatchBody =
    "if (typeof window.__keyvaleEvent === 'function') window.__keyvaleEvent(name, JSON.parse(payload));";

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
};

// Answers the page's promise: the tagged value (see reply_tag.hpp) or the
// failure text as an Error's message. The tagged text was made on the
// worker (a large value's text moves into it, but the tag still shifts
// every byte): the UI thread only hands it over, and the GBytes holds it as
// it is, so the only copy left is the JavaScript string the page reads.
void settle(PendingReply* p, base::Result<std::string>&& result) {
    if (result) {
        auto* text = new std::string(std::move(*result));
        GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                                   [](gpointer t) { delete static_cast<std::string*>(t); }, text);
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

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* v = static_cast<View*>(data);
    if (!is_own_page(v->web)) {
        webkit_script_message_reply_return_error_message(reply, "commands are only accepted from the program's own pages");
        return TRUE;
    }
    std::string cmd;
    base::Json args = base::Json::object();
    // The page sends its call as JSON text: a string crosses from the web
    // process as it is, where an object is rebuilt in this process's script
    // engine only to be written out as JSON again here. An object is still
    // taken.
    char* json = jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0);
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
    v->owner->app->invoke(v->label, cmd, std::move(args), [shell, pending](base::Result<base::Json> result) {
        auto tagged = std::make_shared<base::Result<std::string>>(
            result ? base::Result<std::string>(tag_reply(std::move(*result))) : base::fail(std::move(result.error())));
        shell->dispatch([pending, tagged] { settle(pending, std::move(*tagged)); });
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

Status GtkShell::emit(const std::string& event, const Json& payload) {
    std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    dispatch([impl = impl_.get(), event, text] {
        for (auto& v : impl->views) {
            if (v->ready)
                impl->deliver(v.get(), event, text);
            else {
                if (v->pending.size() >= kMaxPendingEvents) v->pending.pop_front();
                v->pending.emplace_back(event, text);
            }
        }
    });
    return base::ok();
}

Status GtkShell::emit_to(const std::string& label, const std::string& event, std::string payload_json) {
    dispatch([impl = impl_.get(), label, event, text = std::move(payload_json)] {
        View* v = impl->find(label);
        if (!v) return;
        if (v->ready) {
            impl->deliver(v, event, text);
            return;
        }
        if (v->pending.size() >= kMaxPendingEvents) v->pending.pop_front();
        v->pending.emplace_back(event, text);
    });
    return base::ok();
}

}  // namespace shell::gtk

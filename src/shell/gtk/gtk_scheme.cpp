// The program's own URI scheme: keyvale://localhost/… is served from the
// page embedded in the binary.
#include <libsoup/soup.h>

#include <string>

#include "shell/assets.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"

namespace shell::gtk {

void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    shell::ServedAsset asset = shell::serve_asset(path ? path : "/");
    const gsize size = asset.body.size();
    // The decoded body moves into the stream's bytes rather than being
    // copied beside itself: the page's scripts are the largest files it
    // loads, each while the window waits for its first view.
    auto* body = new std::string(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size,
                                               [](gpointer b) { delete static_cast<std::string*>(b); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset.mime.c_str());
    // fetch() reads the type from the headers, not from set_content_type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset.mime.c_str());
    for (const auto& field : shell::page_response_headers())
        soup_message_headers_append(headers, std::string(field.name).c_str(), std::string(field.value).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace shell::gtk

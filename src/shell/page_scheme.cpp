// Serves the page files under the program's own scheme.
#include <libsoup/soup.h>

#include "shell/app_impl.hpp"

namespace velmor::shell {

namespace {

// Frees the heap string once the GBytes that wraps it drops its last reference.
void delete_string(gpointer p) { delete static_cast<std::string*>(p); }

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<PageFile> file;
    // URIs outside the program's origin and paths with no file both end in the same not-found
    // error. An empty path is read as "/", which resolves to the index page.
    if (uri && is_own_page_uri(uri)) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        file = resolve_page_file(*app->config.pages, (path && *path) ? path : "/");
    }
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The file's bytes are moved into a heap string that the GBytes owns, so the body is not
    // copied again.
    auto* body = new std::string(std::move(file->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), delete_string, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, file->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The type is set on the response and also put in the headers, which replace the response's
    // headers.
    soup_message_headers_append(headers, "Content-Type", file->mime_type.c_str());
    if (!file->content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy", file->content_security_policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These unrefs drop only this function's own references once the request is finished.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(App::Impl& app) {
    const std::string scheme(kScheme);
    // The App::Impl is passed as user data with no destroy function, so it must outlive every
    // request on this scheme.
    webkit_web_context_register_uri_scheme(app.context.get(), scheme.c_str(), on_page_request, &app, nullptr);
    // A secure origin of its own: the page may use web storage and reach the service and
    // loopback ports over fetch, as its content policy allows.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velmor::shell

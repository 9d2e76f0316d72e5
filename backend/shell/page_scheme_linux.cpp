/*
 * Serves one web view request from memory: the address is checked against the origin, the path is
 * looked up, and the request is finished exactly once, with an error or with a response built
 * around a stream over the file's bytes.
 */
#include "page_scheme_linux.h"

#include <libsoup/soup.h>

#include <string>

namespace morvenhalt {

void answer_page_request(WebKitURISchemeRequest* request, std::span<const PageFile> page,
                         const char* origin) {
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    std::optional<PageFile> file;
    // An address outside the origin leaves file empty and so gets the same not-found error as an
    // unknown path.
    if (uri != nullptr && g_str_has_prefix(uri, origin) && path != nullptr) {
        file = find_page_file(page, path);
    }
    if (!file) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file: %s",
                                    path != nullptr ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream reads the bytes in place, with no copy and no free function, so they have to
    // outlive the request.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
    const std::string type(content_type_for(file->path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // Setting headers replaces all of them, the content type included, so it is set here too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    // The response takes over the headers, so they aren't freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Drops only our own references; WebKit keeps what it still needs to finish sending.
    g_object_unref(response);
    g_object_unref(stream);
}

} // namespace morvenhalt

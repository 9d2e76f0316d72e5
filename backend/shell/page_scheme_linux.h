#pragma once

// Answers the web view's requests for our own scheme from the page files in memory.

#include "page_files.h"

#include <webkit2/webkit2.h>

#include <span>

namespace morvenhalt {

// Finishes the request with the file its path names, with its content type, or with a not-found
// error. Only addresses under origin (our page's root) are answered with a file.
void answer_page_request(WebKitURISchemeRequest* request, std::span<const PageFile> page,
                         const char* origin);

} // namespace morvenhalt

/*
 * Looks up a page file by its address path and picks a content type from a file name. Both work on
 * views and copy no file bytes, so a found file is valid as long as the data behind the given
 * list.
 */
#include "page_files.h"

#include <array>
#include <utility>

namespace morvenhalt {

// Drops the query first, then the leading slashes: "/assets/app.js?v=2" looks for "assets/app.js",
// and "/?x" ends up empty and gives index.html. The match is exact, letter case included, and
// percent escapes are not decoded.
std::optional<PageFile> find_page_file(std::span<const PageFile> files, std::string_view path) {
    if (const auto end = path.find_first_of("?#"); end != std::string_view::npos) {
        path = path.substr(0, end);
    }
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    if (path.empty()) {
        path = "index.html";
    }
    for (const auto& file : files) {
        if (file.path == path) {
            return file;
        }
    }
    return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".eot", "application/vnd.ms-fontobject"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // The extension is sought in the last path part only, so the dot in "v1.2/LICENSE" doesn't
    // count. "app.min.JS" gives ".JS", which matches ".js".
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string_view::npos) {
        const auto extension = name.substr(dot);
        for (const auto& [known, type] : kTypes) {
            if (extension.size() == known.size()) {
                bool same = true;
                for (std::size_t i = 0; i < known.size(); ++i) {
                    const char c = extension[i];
                    // Lowers ASCII letters by hand, so the result doesn't depend on the locale.
                    const char lower =
                        (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
                    same = same && lower == known[i];
                }
                if (same) {
                    return type;
                }
            }
        }
    }
    return "application/octet-stream";
}

} // namespace morvenhalt

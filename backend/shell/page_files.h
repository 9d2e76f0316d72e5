#pragma once

// The page's files, compiled into the executable and served from memory.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace morvenhalt {

struct PageFile {
    // The path below the page root, without a leading slash: "index.html", "assets/app.js".
    std::string_view path;
    std::string_view bytes;
};

// The files of frontend/dist built into this program (generated at build time).
std::span<const PageFile> built_in_page_files();
// The program's icon, rendered from art/logo.svg at build time: "logo-256.png", "logo-64.png".
// Empty when the build had no icon.
std::span<const PageFile> built_in_icon_files();

// The file an address path names: "/" and "" name index.html; the query and fragment are ignored.
std::optional<PageFile> find_page_file(std::span<const PageFile> files, std::string_view path);

// The Content-Type of a file by its name's extension; application/octet-stream when unknown.
std::string_view content_type_for(std::string_view path);

} // namespace morvenhalt

/*
 * Finds the file that would run for a program name: a name with a slash is checked as it stands,
 * any other is tried in the search path's folders in order, and the first regular file this
 * process may execute wins.
 */
#include "programs_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace morvenhalt {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string search_path() {
    if (const char* path = std::getenv("PATH")) {
        return path;
    }
    // What execvp uses when PATH is not set.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    std::string fallback(size, '\0');
    ::confstr(_CS_PATH, fallback.data(), size);
    // confstr counts the terminating NUL, so the string drops its last byte; 0 means no value and
    // leaves it empty.
    fallback.resize(size > 0 ? size - 1 : 0);
    return fallback;
}

} // namespace

std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string::npos) {
        return is_executable_file(name) ? std::optional(name) : std::nullopt;
    }
    const std::string path = search_path();
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = path.find(':', begin);
        // "/usr/bin::/bin" gives "/usr/bin", "" and "/bin"; the empty one means the current
        // folder.
        std::string folder = path.substr(begin, end == std::string::npos ? end : end - begin);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (is_executable_file(candidate)) {
            return candidate;
        }
        if (end == std::string::npos) {
            return std::nullopt;
        }
        begin = end + 1;
    }
}

} // namespace morvenhalt

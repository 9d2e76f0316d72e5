#include "resident_memory_linux.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace morvenhalt {
namespace {

std::string_view next_field(std::string_view& line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find(' '), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

bool parse_hex(std::string_view text, std::uintptr_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The areas a file mapping must not be taken for: device memory (a GPU's, say), shared memory
// and memfd areas, which live in memory and would only move to swap.
bool is_plain_file(std::string_view path) {
    return path.starts_with('/') && !path.starts_with("/dev/") && !path.starts_with("/SYSV") &&
           !path.starts_with("/memfd:");
}

std::string own_maps() {
    std::ifstream file("/proc/self/maps");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::vector<MappedRange> read_only_file_ranges(std::string_view maps) {
    std::vector<MappedRange> ranges;
    while (!maps.empty()) {
        const std::size_t newline = std::min(maps.find('\n'), maps.size());
        std::string_view line = maps.substr(0, newline);
        maps.remove_prefix(std::min(newline + 1, maps.size()));

        const std::string_view span = next_field(line);
        const std::string_view permissions = next_field(line);
        next_field(line); // offset
        next_field(line); // device
        next_field(line); // inode
        const std::size_t path_start = line.find_first_not_of(' ');
        const std::string_view path =
            path_start == std::string_view::npos ? std::string_view{} : line.substr(path_start);

        const std::size_t dash = span.find('-');
        MappedRange range;
        if (dash == std::string_view::npos || !parse_hex(span.substr(0, dash), range.begin) ||
            !parse_hex(span.substr(dash + 1), range.end) || range.end <= range.begin) {
            continue;
        }
        // "r-xp" or "r--p": readable, not writable, private.
        if (permissions.size() != 4 || permissions[0] != 'r' || permissions[1] != '-' ||
            permissions[3] != 'p' || !is_plain_file(path)) {
            continue;
        }
        ranges.push_back(range);
    }
    return ranges;
}

GivenBack give_back_idle_memory() {
    malloc_trim(0);
    GivenBack result;
    for (const MappedRange& range : read_only_file_ranges(own_maps())) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is the kernel's, read back.
        void* start = reinterpret_cast<void*>(range.begin);
        if (madvise(start, range.end - range.begin, MADV_PAGEOUT) == 0) {
            ++result.ranges;
        } else {
            ++result.refused;
        }
    }
    return result;
}

} // namespace morvenhalt

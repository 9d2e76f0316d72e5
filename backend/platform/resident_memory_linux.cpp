/*
 * Walks this process's own smaps text line by line, picks out the private, read-only mappings of
 * ordinary files, and passes each to madvise. The parser works on views into the text and yields
 * plain address ranges, so it can also be run on text from elsewhere. A range line opens an entry,
 * and a later "Anonymous:" line decides whether its pages may be dropped or only offered for
 * reclaim.
 */
#include "resident_memory_linux.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace morvenhalt {
namespace {

// Takes the next space-separated field off the front of the caller's view, so successive calls
// walk along a line. From "  8 kB" it returns "8" and leaves " kB"; with only spaces left it
// returns an empty field.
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

// The whole text must be hexadecimal: "7f3g", an empty text or a value too large for an address is
// refused, not cut short.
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

// Empty when the file cannot be opened, which then yields no ranges.
std::string own_smaps() {
    std::ifstream file("/proc/self/smaps");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A range's first line: "begin-end permissions offset device inode [path]".
bool is_mapping_line(std::string_view line) {
    // Field lines such as "Rss:" have a colon in their first word, so they fail the character
    // test.
    const std::string_view first = line.substr(0, line.find(' '));
    return first.find('-') != std::string_view::npos &&
           first.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

std::optional<MappedRange> read_only_file_range(std::string_view line) {
    const std::string_view span = next_field(line);
    const std::string_view permissions = next_field(line);
    next_field(line); // offset
    next_field(line); // device
    next_field(line); // inode
    // The path is the rest of the line, not one field, because file names may contain spaces.
    // Anonymous areas have none.
    const std::size_t path_start = line.find_first_not_of(' ');
    const std::string_view path =
        path_start == std::string_view::npos ? std::string_view{} : line.substr(path_start);

    const std::size_t dash = span.find('-');
    MappedRange range;
    if (dash == std::string_view::npos || !parse_hex(span.substr(0, dash), range.begin) ||
        !parse_hex(span.substr(dash + 1), range.end) || range.end <= range.begin) {
        return std::nullopt;
    }
    // "r-xp" or "r--p": readable, not writable, private.
    if (permissions.size() != 4 || permissions[0] != 'r' || permissions[1] != '-' ||
        permissions[3] != 'p' || !is_plain_file(path)) {
        return std::nullopt;
    }
    return range;
}

} // namespace

std::vector<MappedRange> read_only_file_ranges(std::string_view smaps) {
    std::vector<MappedRange> ranges;
    // Whether the last range line read was taken, so that its fields below apply to it.
    bool in_taken = false;
    while (!smaps.empty()) {
        const std::size_t newline = std::min(smaps.find('\n'), smaps.size());
        const std::string_view line = smaps.substr(0, newline);
        smaps.remove_prefix(std::min(newline + 1, smaps.size()));
        if (is_mapping_line(line)) {
            const auto range = read_only_file_range(line);
            in_taken = range.has_value();
            if (range) {
                ranges.push_back(*range);
            }
        } else if (in_taken && line.starts_with("Anonymous:")) {
            // "Anonymous:  0 kB" gives "0" and clears the flag; "8" keeps it set, as does a text
            // without this line. A taken range was pushed last, so back() is its entry.
            std::string_view rest = line.substr(std::string_view("Anonymous:").size());
            const std::string_view amount = next_field(rest);
            ranges.back().may_hold_copies = amount != "0";
        }
    }
    return ranges;
}

GivenBack give_back_idle_memory() {
    malloc_trim(0);
    GivenBack result;
    // The smaps text may be gone once the loop body runs; the ranges hold addresses only, no views
    // into it.
    for (const MappedRange& range : read_only_file_ranges(own_smaps())) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is the kernel's, read back.
        void* start = reinterpret_cast<void*>(range.begin);
        const std::size_t length = range.end - range.begin;
        // A range whose drop fails is still offered for reclaim, so each range is counted exactly
        // once.
        if (!range.may_hold_copies && madvise(start, length, MADV_DONTNEED) == 0) {
            ++result.dropped;
        } else if (madvise(start, length, MADV_PAGEOUT) == 0) {
            ++result.reclaimed;
        } else {
            ++result.refused;
        }
    }
    return result;
}

} // namespace morvenhalt

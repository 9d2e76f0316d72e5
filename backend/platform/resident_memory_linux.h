#pragma once

// Giving memory back once the program has stopped needing most of what it loaded.
//
// After the window lets its web view go, the heap's free pages are returned with malloc_trim, but
// most of what stays resident is the code and read-only data of the libraries the view used
// (WebKit, JavaScriptCore, GTK, Mesa's LLVM): the pages of them this process touched stay mapped
// until the process ends or the kernel runs short of memory. Dropping them from the process now
// does what the kernel would do under pressure anyway, and whatever is touched again comes back
// from the file on its first use.
//
// A read-only mapping of a file may still hold pages that are the process's own copies: the
// dynamic linker relocates a library's constant data and then makes it read-only. Those must
// never be dropped, or the next read would see the file's unrelocated bytes. So a mapping is
// unmapped page by page (MADV_DONTNEED) only when the kernel says it holds no such copy; for any
// other, the kernel is asked to reclaim the file pages only (MADV_PAGEOUT), which leaves the
// copies where they are. Writable and anonymous memory is left alone: without swap it has nowhere
// to go.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace morvenhalt {

struct MappedRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    // Whether the mapping may hold pages that are the process's own copies: true unless the
    // kernel said it holds none ("Anonymous: 0 kB").
    bool may_hold_copies = true;

    bool operator==(const MappedRange&) const = default;
};

// The ranges of a /proc/<pid>/smaps text (or a maps text, whose ranges then count as holding
// copies) that map a file privately and read-only: code and constant data. Device files, shared
// memory and the kernel's own areas are not among them.
std::vector<MappedRange> read_only_file_ranges(std::string_view smaps);

struct GivenBack {
    // Ranges dropped from the process, ranges whose file pages the kernel was asked to reclaim,
    // and those it refused (a locked or special mapping, or on a kernel before Linux 5.4 that
    // cannot reclaim on request).
    std::size_t dropped = 0;
    std::size_t reclaimed = 0;
    std::size_t refused = 0;
};

// Returns the heap's free pages and lets go of this process's read-only file pages. Safe at any
// time: nothing is lost that the process cannot read back.
GivenBack give_back_idle_memory();

} // namespace morvenhalt

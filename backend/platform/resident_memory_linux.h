#pragma once

// Giving memory back once the program has stopped needing most of what it loaded.
//
// After the window lets its web view go, the heap's free pages are returned with malloc_trim, but
// most of what stays resident is the code and read-only data of the libraries the view used
// (WebKit, JavaScriptCore, GTK, Mesa's LLVM): the pages of them this process touched stay mapped
// until the process ends or the kernel runs short of memory. Asking the kernel to reclaim them
// now does what it would do under pressure anyway: a page only this process maps is dropped, one
// that another program also maps is left alone, and whatever is touched again comes back from
// the file on its first use. Writable and anonymous memory is left alone: without swap it has
// nowhere to go.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace morvenhalt {

struct MappedRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;

    bool operator==(const MappedRange&) const = default;
};

// The ranges of a /proc/<pid>/maps text that map a file privately and read-only: code and
// constant data. Device files, shared memory and the kernel's own areas are not among them.
std::vector<MappedRange> read_only_file_ranges(std::string_view maps);

struct GivenBack {
    // Ranges the kernel took the request for, and those it refused: a locked or special mapping,
    // or every range on a kernel that cannot reclaim on request (before Linux 5.4).
    std::size_t ranges = 0;
    std::size_t refused = 0;
};

// Returns the heap's free pages and asks the kernel to reclaim this process's read-only file
// pages. Safe at any time: nothing is freed that the process still owns.
GivenBack give_back_idle_memory();

} // namespace morvenhalt

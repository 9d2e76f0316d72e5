#include "resident_memory_linux.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace morvenhalt {
namespace {

TEST(ResidentMemory, OnlyPrivateReadOnlyFileMappingsAreOffered) {
    struct Case {
        const char* line;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"7f0000000000-7f0000010000 r-xp 00001000 fe:01 1234   /usr/lib/libwebkit.so.0", true},
        {"7f0000010000-7f0000020000 r--p 00000000 fe:01 1234   /usr/lib/libwebkit.so.0", true},
        // A path may hold spaces; it is the rest of the line.
        {"7f0000020000-7f0000021000 r-xp 00000000 fe:01 99 /home/a user/lib x.so", true},
        // Written or writable: relocated data, the .data section; nowhere to go without swap.
        {"7f0000030000-7f0000031000 rw-p 00020000 fe:01 1234   /usr/lib/libwebkit.so.0", false},
        // Guard areas between a library's sections.
        {"7f0000040000-7f0000041000 ---p 00021000 fe:01 1234   /usr/lib/libwebkit.so.0", false},
        // Shared with other processes on purpose: the file is the memory.
        {"7f0000050000-7f0000051000 r--s 00000000 fe:01 77     /var/cache/fontconfig/x", false},
        {"7f0000060000-7f0000061000 rw-s 00000000 00:05 3      /SYSV00000000 (deleted)", false},
        {"7f0000070000-7f0000071000 r--p 00000000 00:01 5      /memfd:wayland (deleted)", false},
        {"7f0000080000-7f0000081000 r--p 00000000 00:06 6      /dev/dri/card0", false},
        // The kernel's own areas, the heap and anonymous memory.
        {"7ffd00000000-7ffd00002000 r-xp 00000000 00:00 0      [vdso]", false},
        {"55aa00000000-55aa00100000 rw-p 00000000 00:00 0      [heap]", false},
        {"7f0000090000-7f00000a0000 r--p 00000000 00:00 0 ", false},
        {"7f00000a0000-7f00000b0000 r--p 00000000 00:00 0", false},
        // Not a line of the file at all.
        {"", false},
        {"garbage", false},
        {"7f00000b0000 r--p 00000000 fe:01 1 /usr/lib/x.so", false},
        {"7f00000c0000-7f00000b0000 r--p 00000000 fe:01 1 /usr/lib/x.so", false},
        {"zz-7f00000d0000 r--p 00000000 fe:01 1 /usr/lib/x.so", false},
    };
    std::string all;
    std::vector<MappedRange> expected;
    for (const Case& item : cases) {
        const auto ranges = read_only_file_ranges(item.line);
        EXPECT_EQ(ranges.size(), item.offered ? 1U : 0U) << item.line;
        all += item.line;
        all += '\n';
        if (item.offered) {
            expected.push_back(ranges.front());
        }
    }
    // Read from one text, the ranges come in the file's order, each where its line says; a maps
    // line says nothing of copies, so each may hold some.
    EXPECT_EQ(read_only_file_ranges(all), expected);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.front(), (MappedRange{0x7f0000000000, 0x7f0000010000, true}));
}

TEST(ResidentMemory, OnlyARangeTheKernelSaysHoldsNoCopiesCountsAsFreeOfThem) {
    const auto ranges = read_only_file_ranges(
        "7f0000000000-7f0000010000 r-xp 00001000 fe:01 1234   /usr/lib/libwebkit.so.0\n"
        "Size:                 64 kB\n"
        "Rss:                  40 kB\n"
        "Anonymous:             0 kB\n"
        "VmFlags: rd ex mr mw me\n"
        // Relocated constant data: copies of the process's own.
        "7f0000010000-7f0000020000 r--p 00000000 fe:01 1234   /usr/lib/libwebkit.so.0\n"
        "Anonymous:            12 kB\n"
        // A range not taken: its fields must not touch the one before.
        "7f0000020000-7f0000030000 rw-p 00010000 fe:01 1234   /usr/lib/libwebkit.so.0\n"
        "Anonymous:             0 kB\n"
        // Without the field, nothing is known of copies.
        "7f0000030000-7f0000040000 r--p 00000000 fe:01 55     /usr/lib/libgtk.so.0\n"
        "Rss:                   4 kB\n"
        "7f0000040000-7f0000050000 r--p 00000000 fe:01 56     /usr/lib/libglib.so.0\n"
        "Anonymous:             0 kB\n");
    const std::vector<MappedRange> expected = {
        {0x7f0000000000, 0x7f0000010000, false},
        {0x7f0000010000, 0x7f0000020000, true},
        {0x7f0000030000, 0x7f0000040000, true},
        {0x7f0000040000, 0x7f0000050000, false},
    };
    EXPECT_EQ(ranges, expected);
}

// The resident size of the mapping that starts at an address, from /proc/self/smaps.
std::optional<long> resident_kib(const void* start) {
    std::ifstream smaps("/proc/self/smaps");
    std::ostringstream prefix;
    prefix << std::hex << reinterpret_cast<std::uintptr_t>(start) << '-';
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        const std::string first = line.substr(0, line.find(' '));
        if (first.find('-') != std::string::npos &&
            first.find_first_not_of("0123456789abcdef-") == std::string::npos) {
            inside = line.rfind(prefix.str(), 0) == 0;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return std::nullopt;
}

bool in_memory_file_system(const std::string& path) {
    struct statfs info {};
    return statfs(path.c_str(), &info) == 0 &&
           (info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC);
}

TEST(ResidentMemory, ReadOnlyFilePagesLeaveAndComeBackWhileOwnedMemoryStays) {
    test::TempDir dir;
    if (in_memory_file_system(dir.path())) {
        GTEST_SKIP() << dir.path() << " keeps its files in memory: their pages cannot leave";
    }
    const long page = sysconf(_SC_PAGESIZE);
    constexpr int kPages = 64;
    const std::size_t size = static_cast<std::size_t>(page) * kPages;

    long sum = 0;
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        content[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    const std::string path = dir / "library.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fsync(fd), 0);
    void* code = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    ASSERT_NE(code, MAP_FAILED);
    // Memory the process owns: a heap-like anonymous area with data in every page, and a
    // mapping of the same file made as the dynamic linker makes relocated constant data: written
    // in a few pages, then made read-only.
    void* owned = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(owned, MAP_FAILED);
    std::memset(owned, 0x5a, size);
    const int again = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    void* relocated = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, again, 0);
    close(again);
    ASSERT_NE(relocated, MAP_FAILED);
    constexpr int kRelocatedPages = 4;
    const std::size_t page_size = static_cast<std::size_t>(page);
    for (int i = 0; i < kRelocatedPages; ++i) {
        std::memset(static_cast<char*>(relocated) + i * 2 * page_size, '#', page_size);
    }
    const auto* relocated_bytes = static_cast<const volatile char*>(relocated);
    for (std::size_t i = 0; i < size; i += page_size) {
        sum += relocated_bytes[i];
    }
    ASSERT_EQ(mprotect(relocated, size, PROT_READ), 0);

    const auto* bytes = static_cast<const volatile char*>(code);
    for (std::size_t i = 0; i < size; i += static_cast<std::size_t>(page)) {
        sum += bytes[i];
    }
    EXPECT_NE(sum, 0);
    const auto before = resident_kib(code);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, kPages * page / 1024);

    const GivenBack given = give_back_idle_memory();
    EXPECT_GT(given.dropped, 0U);
    EXPECT_GT(given.reclaimed, 0U);

    const auto after = resident_kib(code);
    ASSERT_TRUE(after);
    EXPECT_LT(*after, *before / 4) << "the file's pages stayed resident";
    const auto owned_after = resident_kib(owned);
    ASSERT_TRUE(owned_after);
    EXPECT_EQ(*owned_after, kPages * page / 1024) << "owned memory left";

    const auto relocated_after = resident_kib(relocated);
    ASSERT_TRUE(relocated_after);
    EXPECT_GE(*relocated_after, kRelocatedPages * page / 1024) << "the copies left";

    // All read back exactly as they were: the file, the copies and the untouched pages beside
    // them, and the owned memory.
    EXPECT_EQ(std::memcmp(code, content.data(), size), 0);
    for (std::size_t i = 0; i < size; i += page_size) {
        const bool copied = (i / page_size) % 2 == 0 && i / page_size < 2 * kRelocatedPages;
        const std::string expected_page =
            copied ? std::string(page_size, '#') : content.substr(i, page_size);
        ASSERT_EQ(
            std::memcmp(static_cast<const char*>(relocated) + i, expected_page.data(), page_size),
            0)
            << "page " << i / page_size;
    }
    const auto* kept = static_cast<const unsigned char*>(owned);
    for (std::size_t i = 0; i < size; ++i) {
        ASSERT_EQ(kept[i], 0x5a) << "at " << i;
    }
    munmap(code, size);
    munmap(owned, size);
    munmap(relocated, size);
}

} // namespace
} // namespace morvenhalt

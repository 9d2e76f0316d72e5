#pragma once

// Reading the directory of an .ico file to pick the image for a size. Pure, so both builds
// test it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace morvenhalt {

struct IconImageSpan {
    std::size_t offset;
    std::size_t size;
    unsigned width;
};

// Where the image for the wanted width lies in the bytes of an .ico file: the entry whose width
// is the smallest at or above the wanted one, else the largest. nullopt when the bytes are not
// an icon file or an entry points outside them.
inline std::optional<IconImageSpan> choose_icon_image(const std::vector<std::uint8_t>& ico,
                                                      unsigned wanted_width) {
    const auto read16 = [&ico](std::size_t at) {
        return static_cast<unsigned>(ico[at] | (ico[at + 1] << 8));
    };
    const auto read32 = [&ico](std::size_t at) {
        return static_cast<std::size_t>(ico[at]) | (static_cast<std::size_t>(ico[at + 1]) << 8) |
               (static_cast<std::size_t>(ico[at + 2]) << 16) |
               (static_cast<std::size_t>(ico[at + 3]) << 24);
    };
    // ICONDIR: reserved 0, type 1 (icon), the count; then 16 bytes per image.
    constexpr std::size_t kHeader = 6;
    constexpr std::size_t kEntry = 16;
    if (ico.size() < kHeader || read16(0) != 0 || read16(2) != 1) {
        return std::nullopt;
    }
    const std::size_t count = read16(4);
    if (count == 0 || ico.size() < kHeader + count * kEntry) {
        return std::nullopt;
    }
    std::optional<IconImageSpan> best_fit;
    std::optional<IconImageSpan> largest;
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t entry = kHeader + index * kEntry;
        // A width byte of 0 stands for 256.
        const unsigned width = ico[entry] == 0 ? 256u : ico[entry];
        const IconImageSpan span{read32(entry + 12), read32(entry + 8), width};
        if (span.size == 0 || span.offset > ico.size() || span.size > ico.size() - span.offset) {
            return std::nullopt;
        }
        if (width >= wanted_width && (!best_fit || width < best_fit->width)) {
            best_fit = span;
        }
        if (!largest || width > largest->width) {
            largest = span;
        }
    }
    return best_fit ? best_fit : largest;
}

} // namespace morvenhalt

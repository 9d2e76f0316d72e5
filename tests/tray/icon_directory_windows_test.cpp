/*
 * Checks how choose_icon_image picks one image out of an .ico and when it refuses the bytes.
 * icon_file builds small icon files in memory: a header, one directory entry per width, then the
 * images in the same order. Each image has a length and a fill byte derived from its width, so a
 * returned span can be traced to the image it points at. The refusal test damages or shortens such
 * bytes and expects no span.
 */
#include "icon_directory_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace morvenhalt {
namespace {

// An .ico with one entry per width, each image a few bytes of its own after the directory.
std::vector<std::uint8_t> icon_file(const std::vector<unsigned>& widths) {
    std::vector<std::uint8_t> bytes = {0, 0, 1, 0, static_cast<std::uint8_t>(widths.size()), 0};
    // Images start after the 6-byte header and the 16-byte entries: six widths put the first image
    // at 6 + 96 = 102.
    std::size_t offset = 6 + 16 * widths.size();
    for (const unsigned width : widths) {
        // The format keeps a width in one byte, where 0 means 256.
        const std::uint8_t byte = width == 256 ? 0 : static_cast<std::uint8_t>(width);
        // Sizes differ between the widths used here, 3 bytes for 16 and 33 for 256, and fit the
        // single size byte written below.
        const std::size_t size = width / 8 + 1;
        const std::uint8_t entry[16] = {byte,
                                        byte,
                                        0,
                                        0,
                                        1,
                                        0,
                                        32,
                                        0,
                                        static_cast<std::uint8_t>(size),
                                        0,
                                        0,
                                        0,
                                        static_cast<std::uint8_t>(offset & 0xFF),
                                        static_cast<std::uint8_t>(offset >> 8),
                                        0,
                                        0};
        bytes.insert(bytes.end(), entry, entry + 16);
        offset += size;
    }
    for (const unsigned width : widths) {
        bytes.insert(bytes.end(), width / 8 + 1, static_cast<std::uint8_t>(width & 0xFF));
    }
    return bytes;
}

TEST(IconDirectory, PicksTheSmallestImageAtLeastAsWideAsWanted) {
    const std::vector<std::uint8_t> ico = icon_file({256, 128, 64, 48, 32, 16});
    // A width between two images goes up, as 33 to 48; one beyond the largest, as 512, falls back
    // to 256.
    const struct {
        unsigned wanted;
        unsigned chosen;
    } cases[] = {{16, 16},   {20, 32},   {24, 32},   {32, 32}, {33, 48},
                 {200, 256}, {256, 256}, {512, 256}, {1, 16}};
    for (const auto& c : cases) {
        const auto span = choose_icon_image(ico, c.wanted);
        ASSERT_TRUE(span) << "wanted " << c.wanted;
        EXPECT_EQ(span->width, c.chosen) << "wanted " << c.wanted;
        // The span covers that image's own bytes, which repeat its width's low byte.
        ASSERT_LE(span->offset + span->size, ico.size());
        EXPECT_EQ(ico[span->offset], static_cast<std::uint8_t>(c.chosen & 0xFF));
        EXPECT_EQ(span->size, c.chosen / 8 + 1);
    }
}

TEST(IconDirectory, RefusesWhatIsNotAWholeIconFile) {
    std::vector<std::uint8_t> cursor = icon_file({32});
    cursor[2] = 2; // type 2 is a cursor file
    std::vector<std::uint8_t> cut = icon_file({32, 16});
    // Whole, this file has 6 + 32 + 5 + 3 = 46 bytes. The image cut short is the 16 wide one, the
    // very one asked for below.
    cut.resize(cut.size() - 1); // the last image runs past the end
    std::vector<std::uint8_t> no_entries = {0, 0, 1, 0, 0, 0};
    // Two entries are declared, which needs 38 bytes, but only 8 are there.
    std::vector<std::uint8_t> short_directory = {0, 0, 1, 0, 2, 0, 16, 16};
    for (const auto& bytes :
         {std::vector<std::uint8_t>{}, cursor, cut, no_entries, short_directory}) {
        EXPECT_FALSE(choose_icon_image(bytes, 16));
    }
}

} // namespace
} // namespace morvenhalt

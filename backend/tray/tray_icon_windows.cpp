#include "icon_directory_windows.h"
#include "tray_facility_windows.h"

#include <windows.h>

namespace morvenhalt {

HICON icon_from_ico_bytes(const std::vector<std::uint8_t>& ico, unsigned wanted_width) {
    const std::optional<IconImageSpan> image = choose_icon_image(ico, wanted_width);
    if (!image) {
        return nullptr;
    }
    // The image bytes are a PNG file or a headerless bitmap, the two forms an icon resource
    // holds; 0x00030000 is the format version every Windows since 3.0 reads.
    const int size = static_cast<int>(wanted_width);
    return CreateIconFromResourceEx(const_cast<PBYTE>(ico.data() + image->offset),
                                    static_cast<DWORD>(image->size), TRUE, 0x00030000, size, size,
                                    LR_DEFAULTCOLOR);
}

} // namespace morvenhalt

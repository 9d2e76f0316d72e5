#include "idle_sources_linux.h"
#include "x_display_linux.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace morvenhalt {

// The X server's own count of the time since the last keyboard or mouse input, from the
// XScreenSaver extension; nothing without an X display or the extension.
std::optional<std::int64_t> x11_idle_seconds() {
    const XDisplayLease lease = lease_x_display();
    Display* display = lease.display();
    if (display == nullptr) {
        return std::nullopt;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(display, &event_base, &error_base)) {
        return std::nullopt;
    }
    XScreenSaverInfo info{};
    if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.idle / 1000);
}

} // namespace morvenhalt

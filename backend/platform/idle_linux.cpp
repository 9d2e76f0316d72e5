#include "production_ports.h"
#include "x_display_linux.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace morvenhalt {

// The X server's own count of the time since the last keyboard or mouse input, from the
// XScreenSaver extension. Without an X display or the extension it is 0, so a rule that waits
// for the user to be idle keeps waiting rather than firing.
std::int64_t GetIdleSeconds() {
    const XDisplayLease lease = lease_x_display();
    Display* display = lease.display();
    if (display == nullptr) {
        return 0;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(display, &event_base, &error_base)) {
        return 0;
    }
    XScreenSaverInfo info{};
    if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info)) {
        return 0;
    }
    return static_cast<std::int64_t>(info.idle / 1000);
}

namespace {

class XIdleMeter final : public IdleMeter {
  public:
    std::int64_t idle_seconds() override { return GetIdleSeconds(); }
};

} // namespace

std::shared_ptr<IdleMeter> makeSystemIdleMeter() {
    return std::make_shared<XIdleMeter>();
}

} // namespace morvenhalt

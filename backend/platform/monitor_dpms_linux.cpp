#include "monitor_means_linux.h"
#include "x_display_linux.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace morvenhalt {

// Forces the display into DPMS "off" on the X display. It only sends the request and never
// waits for the server's answer to it.
std::optional<std::string> dpms_turn_off() {
    const XDisplayLease lease = lease_x_display();
    Display* display = lease.display();
    if (display == nullptr) {
        return "no X display";
    }
    int event_base = 0;
    int error_base = 0;
    // Xvfb and Xorg's dummy driver have no DPMS extension.
    if (!DPMSQueryExtension(display, &event_base, &error_base)) {
        return "the X server has no DPMS extension";
    }
    if (!DPMSCapable(display)) {
        return "the X server's display cannot be powered down (DPMS)";
    }
    CARD16 level = 0;
    BOOL enabled = False;
    // Forcing a level while DPMS is switched off is an X error, which Xlib's default handler
    // answers by ending the process; so switch it on first, as xset does for "dpms force off".
    if (DPMSInfo(display, &level, &enabled) && !enabled) {
        DPMSEnable(display);
    }
    DPMSForceLevel(display, DPMSModeOff);
    XFlush(display);
    return std::nullopt;
}

} // namespace morvenhalt

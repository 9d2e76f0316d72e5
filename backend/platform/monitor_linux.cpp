#include "production_ports.h"
#include "x_display_linux.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace morvenhalt {

// Forces the display into DPMS "off" on the X display. Where there is no display, no DPMS
// extension (Xvfb, Xorg's dummy driver) or a monitor that cannot do it, it does nothing. It only
// sends the request and never waits for the server's answer to it.
void turnOffMonitor() {
    const XDisplayLease lease = lease_x_display();
    Display* display = lease.display();
    if (display == nullptr) {
        return;
    }
    int event_base = 0;
    int error_base = 0;
    if (!DPMSQueryExtension(display, &event_base, &error_base) || !DPMSCapable(display)) {
        return;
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
}

namespace {

class DpmsDisplayPower final : public DisplayPower {
  public:
    void turn_off() override { turnOffMonitor(); }
};

} // namespace

std::shared_ptr<DisplayPower> makeSystemDisplayPower() {
    return std::make_shared<DpmsDisplayPower>();
}

} // namespace morvenhalt

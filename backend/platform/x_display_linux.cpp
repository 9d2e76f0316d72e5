#include "x_display_linux.h"

#include <X11/Xlib.h>

namespace morvenhalt {
namespace {

struct SharedDisplay {
    std::mutex mutex;
    Display* display = nullptr;
};

SharedDisplay& shared_display() {
    // Opened once, on first use, by whichever thread gets here first.
    static SharedDisplay* shared = [] {
        auto* opened = new SharedDisplay; // kept until the process ends
        opened->display = XOpenDisplay(nullptr);
        return opened;
    }();
    return *shared;
}

} // namespace

XDisplayLease lease_x_display() {
    SharedDisplay& shared = shared_display();
    return XDisplayLease(std::unique_lock(shared.mutex), shared.display);
}

} // namespace morvenhalt

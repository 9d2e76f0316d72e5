#include "monitor_means_linux.h"
#include "session_bus_calls_linux.h"

namespace morvenhalt {

// KDE's power management daemon offers the screens' power state as an action of its own, on
// X11 and Wayland alike.
std::optional<std::string> powerdevil_turn_off() {
    const BusReply reply = call_session_method(
        "org.kde.Solid.PowerManagement", "/org/kde/Solid/PowerManagement/Actions/DPMSControl",
        "org.kde.Solid.PowerManagement.Actions.DPMSControl", "turnOff", nullptr, nullptr);
    if (!reply.value) {
        return "KDE's power management: " + reply.error;
    }
    return std::nullopt;
}

} // namespace morvenhalt

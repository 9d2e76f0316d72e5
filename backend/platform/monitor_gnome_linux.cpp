#include "monitor_means_linux.h"
#include "session_bus_calls_linux.h"

namespace morvenhalt {

// Mutter's power-save mode: 0 on, 1 standby, 2 suspend, 3 off. Any input wakes the display, as
// DPMS does on X.
std::optional<std::string> mutter_turn_off() {
    const BusReply reply =
        call_session_method("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                            "org.freedesktop.DBus.Properties", "Set",
                            g_variant_new("(ssv)", "org.gnome.Mutter.DisplayConfig",
                                          "PowerSaveMode", g_variant_new_int32(3)),
                            nullptr);
    if (!reply.value) {
        return "GNOME's display configuration: " + reply.error;
    }
    return std::nullopt;
}

} // namespace morvenhalt

#include "idle_sources_linux.h"
#include "session_bus_calls_linux.h"

namespace morvenhalt {

// GNOME's compositor counts the idle time of the whole session, Wayland and X clients alike, in
// milliseconds.
std::optional<std::int64_t> mutter_idle_seconds() {
    const BusReply reply =
        call_session_method("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                            "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, "(t)");
    if (!reply.value) {
        return std::nullopt;
    }
    guint64 milliseconds = 0;
    g_variant_get(reply.value.get(), "(t)", &milliseconds);
    return static_cast<std::int64_t>(milliseconds / 1000);
}

} // namespace morvenhalt

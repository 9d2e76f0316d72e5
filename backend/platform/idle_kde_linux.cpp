#include "idle_sources_linux.h"
#include "session_bus_calls_linux.h"

namespace morvenhalt {

// KDE's screen locker answers the screen-saver interface's idle question in milliseconds, from
// the compositor's own idle count. GNOME Shell offers the same interface but refuses this call,
// which makes it fall through to the next source, as wanted.
std::optional<std::int64_t> screensaver_idle_seconds() {
    const BusReply reply =
        call_session_method("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                            "org.freedesktop.ScreenSaver", "GetSessionIdleTime", nullptr, "(u)");
    if (!reply.value) {
        return std::nullopt;
    }
    guint32 milliseconds = 0;
    g_variant_get(reply.value.get(), "(u)", &milliseconds);
    return static_cast<std::int64_t>(milliseconds / 1000);
}

} // namespace morvenhalt

#include "dbus_linux.h"
#include "production_ports.h"

#include <gio/gio.h>

namespace morvenhalt {
namespace {

struct LogindCall {
    const char* method;
    GVariant* parameters;
};

// Lock and log out act on our own session: the one the desktop named when it started us, or,
// where it named none, the empty name, which logind reads as the caller's session.
GVariant* own_session() {
    const char* id = g_getenv("XDG_SESSION_ID");
    const bool usable = id != nullptr && g_utf8_validate(id, -1, nullptr);
    return g_variant_new("(s)", usable ? id : "");
}

LogindCall call_for(SessionAction action) {
    // Not interactive: nobody may be at the machine to answer a password prompt, so a missing
    // permission is a refusal at once.
    switch (action) {
    case SessionAction::Shutdown:
        return {"PowerOff", g_variant_new("(b)", FALSE)};
    case SessionAction::Restart:
        return {"Reboot", g_variant_new("(b)", FALSE)};
    case SessionAction::Sleep:
        return {"Suspend", g_variant_new("(b)", FALSE)};
    case SessionAction::Hibernate:
        return {"Hibernate", g_variant_new("(b)", FALSE)};
    case SessionAction::Lock:
        return {"LockSession", own_session()};
    case SessionAction::Logout:
        return {"TerminateSession", own_session()};
    }
    return {"", nullptr};
}

// Power and session actions through logind's manager on the system bus. Each action opens a
// connection of its own and closes it: they are rare, and a connection kept open would tie the
// program's life to the bus's (GLib's shared one ends the process when the bus goes away).
class LogindPowerControl final : public PowerControl {
  public:
    std::optional<std::string> perform(SessionAction action) override {
        const LogindCall call = call_for(action);
        if (call.parameters == nullptr) {
            return "unknown session action";
        }
        g_variant_ref_sink(call.parameters);
        auto result =
            call_bus_method(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", call.method, call.parameters);
        g_variant_unref(call.parameters);
        return result;
    }
};

} // namespace

std::shared_ptr<PowerControl> makeSystemPowerControl() {
    return std::make_shared<LogindPowerControl>();
}

} // namespace morvenhalt

/*
 * Derives the session kind from three environment variables, with the decision kept apart from
 * reading them so that it can be given arbitrary values. An empty variable counts as unset.
 */
#include "session_kind_linux.h"

#include <cstdlib>
#include <cstring>

namespace morvenhalt {

namespace {

bool set(const char* value) {
    return value != nullptr && value[0] != '\0';
}

} // namespace

SessionKind session_kind_from(const char* wayland_display, const char* session_type,
                              const char* display) {
    // Wayland is tested first because XWayland sets DISPLAY too: "wayland-0" together with ":0"
    // must give Wayland.
    if (set(wayland_display) || (set(session_type) && std::strcmp(session_type, "wayland") == 0)) {
        return SessionKind::Wayland;
    }
    if ((set(session_type) && std::strcmp(session_type, "x11") == 0) || set(display)) {
        return SessionKind::X11;
    }
    return SessionKind::None;
}

SessionKind session_kind() {
    // Initialised once, even with several threads calling; later changes to the environment go
    // unnoticed.
    static const SessionKind kind = session_kind_from(
        std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"), std::getenv("DISPLAY"));
    return kind;
}

const char* session_kind_name(SessionKind kind) {
    switch (kind) {
    case SessionKind::X11:
        return "X11";
    case SessionKind::Wayland:
        return "Wayland";
    case SessionKind::None:
        break;
    }
    return "no graphical";
}

} // namespace morvenhalt

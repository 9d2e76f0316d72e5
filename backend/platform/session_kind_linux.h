#pragma once

// Which kind of graphical session the program runs in. It decides which means the idle meter and
// the display switch try: on Wayland the X server's view (XWayland) sees only X clients' input.

namespace morvenhalt {

enum class SessionKind { X11, Wayland, None };

// Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE says so; X11 when XDG_SESSION_TYPE
// says so or DISPLAY is set; otherwise no graphical session. Null stands for an unset variable.
SessionKind session_kind_from(const char* wayland_display, const char* session_type,
                              const char* display);
// The running session's kind, read from the environment once.
SessionKind session_kind();
const char* session_kind_name(SessionKind kind);

} // namespace morvenhalt

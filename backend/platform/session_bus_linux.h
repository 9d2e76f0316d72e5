#pragma once

// Whether a D-Bus session bus is there to be reached, judged without connecting: GLib's own
// look-up would try to launch a bus daemon where none runs.

#include <glib.h>

#include <string>

namespace morvenhalt {

inline bool session_bus_reachable() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && address[0] != '\0') {
        return true;
    }
    const std::string socket = std::string(g_get_user_runtime_dir()) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

} // namespace morvenhalt

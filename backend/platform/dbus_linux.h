#pragma once

// Calls over D-Bus on connections of our own (never GLib's shared ones, which end the process
// when their bus goes away), with the service's own words for a refusal.

#include <gio/gio.h>

#include <optional>
#include <string>

namespace morvenhalt {

// The error's message without GDBus's "GDBus.Error:name: " in front, and frees the error.
std::string take_error_text(GError* error);

// A new connection to the bus, or nullptr with the reason in `error`.
GDBusConnection* connect_to_bus(GBusType bus, std::string& error);

// Connects, calls the method with the parameters (a floating or owned tuple; not consumed),
// waits for the answer and closes the connection. nullopt when the call succeeded, else the
// reason: the service's error message, or why the bus could not be reached.
std::optional<std::string> call_bus_method(GBusType bus, const char* service, const char* path,
                                           const char* interface, const char* method,
                                           GVariant* parameters);

} // namespace morvenhalt

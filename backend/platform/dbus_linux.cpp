/*
 * Makes blocking D-Bus method calls, each on a private connection that is opened for the call and
 * closed after it. call_bus_method gets the connection from connect_to_bus and drops the content
 * of a reply, since only success or the reason for failure matters. Errors from GLib pass through
 * take_error_text, which turns them into text and frees them.
 */
#include "dbus_linux.h"

namespace morvenhalt {

std::string take_error_text(GError* error) {
    if (error == nullptr) {
        return "unknown error";
    }
    // Only errors sent by the other side carry the prefix, which is cut from the message in place.
    if (g_dbus_error_is_remote_error(error)) {
        g_dbus_error_strip_remote_error(error);
    }
    // The message belongs to the error, so it is copied before the error is freed.
    std::string text = error->message != nullptr ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

GDBusConnection* connect_to_bus(GBusType bus, std::string& error) {
    GError* failure = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(bus, nullptr, &failure);
    if (address == nullptr) {
        error = take_error_text(failure);
        return nullptr;
    }
    // A message bus needs both flags: we authenticate as the client, and the connection then
    // registers with the bus to get its unique name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    g_free(address);
    if (connection == nullptr) {
        error = take_error_text(failure);
    }
    return connection;
}

std::optional<std::string> call_bus_method(GBusType bus, const char* service, const char* path,
                                           const char* interface, const char* method,
                                           GVariant* parameters) {
    std::string error;
    GDBusConnection* connection = connect_to_bus(bus, error);
    if (connection == nullptr) {
        return "cannot reach the " + std::string(bus == G_BUS_TYPE_SYSTEM ? "system" : "session") +
               " bus: " + error;
    }
    GError* failure = nullptr;
    // The timeout of -1 means GDBus's default, and the null reply type accepts an answer of any
    // shape.
    GVariant* reply =
        g_dbus_connection_call_sync(connection, service, path, interface, method, parameters,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
    std::optional<std::string> result;
    if (reply != nullptr) {
        g_variant_unref(reply);
    } else {
        result = take_error_text(failure);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return result;
}

} // namespace morvenhalt

#include "desktop_notifier_linux.h"

#include "session_bus_linux.h"

#include <gio/gio.h>

namespace morvenhalt {
namespace {

void send_notify(GDBusConnection* bus, const std::string& title, const std::string& message) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("morvenhalt"));
    // The service's own failure (none running, none activatable) is dropped in the callback.
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "Morvenhalt", 0u, "morvenhalt", title.c_str(),
                      message.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
        },
        nullptr);
}

struct PendingNotification {
    std::string title;
    std::string message;
};

} // namespace

void DesktopNotifier::notify(const std::string& title, const std::string& message) {
    // Text that is not UTF-8 would make GVariant abort; such a notification is not worth a crash.
    if (!g_utf8_validate(title.c_str(), static_cast<gssize>(title.size()), nullptr) ||
        !g_utf8_validate(message.c_str(), static_cast<gssize>(message.size()), nullptr)) {
        return;
    }
    if (!session_bus_reachable()) {
        return;
    }
    // The connection is shared and cached by GIO; getting it asynchronously keeps the window's
    // thread from waiting on the bus.
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<PendingNotification*>(data);
            GDBusConnection* bus = g_bus_get_finish(result, nullptr);
            if (bus != nullptr) {
                send_notify(bus, pending->title, pending->message);
                g_object_unref(bus);
            }
            delete pending;
        },
        new PendingNotification{title, message});
}

} // namespace morvenhalt

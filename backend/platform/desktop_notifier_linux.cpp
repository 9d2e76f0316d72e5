#include "desktop_notifier_linux.h"

#include "session_bus_linux.h"

#include <gio/gio.h>

namespace morvenhalt {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct PendingNotification {
    std::string title;
    std::string message;
};

void send_notify(GDBusConnection* bus, const PendingNotification& note, bool reads_markup) {
    const std::string body = notification_body(note.message, reads_markup);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("morvenhalt"));
    // The service's own failure (none running, none activatable) is dropped in the callback.
    g_dbus_connection_call(
        bus, kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", "Morvenhalt", 0u, "morvenhalt", note.title.c_str(),
                      body.c_str(), &actions, &hints, -1),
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

bool lists_body_markup(GVariant* capabilities) {
    GVariantIter* names = nullptr;
    g_variant_get(capabilities, "(as)", &names);
    bool found = false;
    const gchar* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name)) {
        found = found || g_strcmp0(name, "body-markup") == 0;
    }
    g_variant_iter_free(names);
    return found;
}

// Whether the service reads markup is asked each time: notifications are rare, and the service
// may have been replaced since the last one.
void ask_capabilities_then_notify(GDBusConnection* bus, PendingNotification* note) {
    g_dbus_connection_call(
        bus, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<PendingNotification*>(data);
            auto* connection = G_DBUS_CONNECTION(source);
            GVariant* reply = g_dbus_connection_call_finish(connection, result, nullptr);
            // A service that cannot say takes no markup, as far as we can tell.
            const bool reads_markup = reply != nullptr && lists_body_markup(reply);
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
            send_notify(connection, *pending, reads_markup);
            delete pending;
        },
        note);
}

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
            if (bus == nullptr) {
                delete pending;
                return;
            }
            ask_capabilities_then_notify(bus, pending);
            g_object_unref(bus);
        },
        new PendingNotification{title, message});
}

std::string notification_body(const std::string& message, bool service_reads_markup) {
    if (!service_reads_markup) {
        return message;
    }
    gchar* escaped = g_markup_escape_text(message.c_str(), static_cast<gssize>(message.size()));
    std::string body(escaped);
    g_free(escaped);
    return body;
}

} // namespace morvenhalt

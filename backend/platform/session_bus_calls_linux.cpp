/*
 * Makes one bounded method call on the session bus and turns every failure into text in the reply.
 * The bus is checked for first, so that GLib is not asked to connect where none is reachable.
 */
#include "session_bus_calls_linux.h"
#include "session_bus_linux.h"

namespace morvenhalt {

namespace {

constexpr int kCallTimeoutMs = 1000;

} // namespace

BusReply call_session_method(const char* service, const char* path, const char* interface,
                             const char* method, GVariant* args, const char* reply_type) {
    BusReply reply;
    if (!session_bus_reachable()) {
        // The call itself would have consumed floating args, so each early return must sink and
        // release them to keep that promise to the caller.
        if (args != nullptr) {
            g_variant_unref(g_variant_ref_sink(args));
        }
        reply.error = "no session bus";
        return reply;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        if (args != nullptr) {
            g_variant_unref(g_variant_ref_sink(args));
        }
        reply.error = error != nullptr ? error->message : "no session bus";
        g_clear_error(&error);
        return reply;
    }
    GVariant* value = g_dbus_connection_call_sync(
        bus, service, path, interface, method, args,
        reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (value == nullptr) {
        reply.error = error != nullptr ? error->message : "no reply";
        g_clear_error(&error);
        return reply;
    }
    // The reply now owns the value and unreferences it when destroyed.
    reply.value.reset(value);
    return reply;
}

} // namespace morvenhalt

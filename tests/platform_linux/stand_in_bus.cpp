/*
 * Connects straight to the private bus at its fixed address and drives a dbusmock object there by
 * calling its Mock interface. A failed connection does not throw in the constructor: its text is
 * kept, not_a_stand_in() returns it as a reason, and the other calls throw it. Tests therefore ask
 * not_a_stand_in() first and only then reset, add methods, emit signals or read the call log.
 * Those calls go through call_mock(), whose reply the calling method must release.
 */
#include "stand_in_bus.h"
#include "test_support.h"

#include <cstdlib>
#include <stdexcept>

namespace morvenhalt::test {
namespace {

// Any bus type other than the system one counts as the session bus, here and in variable_of().
const char* address_of(GBusType bus) {
    return bus == G_BUS_TYPE_SYSTEM ? STAND_IN_SYSTEM_BUS : STAND_IN_SESSION_BUS;
}

const char* variable_of(GBusType bus) {
    return bus == G_BUS_TYPE_SYSTEM ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
}

// FALSE leaves out type annotations, so a number prints without its type. The value stays the
// caller's; only the text is freed here.
std::string printed(GVariant* value) {
    gchar* text = g_variant_print(value, FALSE);
    std::string result = text;
    g_free(text);
    return result;
}

} // namespace

void use_stand_in_buses() {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", STAND_IN_SYSTEM_BUS, 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", STAND_IN_SESSION_BUS, 1);
}

// Opens a connection of its own instead of GLib's shared one, so the destructor can close it
// without cutting off other users of the bus. The message bus flag makes GLib register with the
// bus, which calls to a named service need.
MockService::MockService(GBusType bus, std::string name, std::string path)
    : m_bus(bus), m_name(std::move(name)), m_path(std::move(path)) {
    GError* error = nullptr;
    m_connection = g_dbus_connection_new_for_address_sync(
        address_of(bus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (m_connection == nullptr) {
        m_connect_error = error->message;
        g_error_free(error);
    }
}

MockService::~MockService() {
    if (m_connection != nullptr) {
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }
}

// Checks the environment before the connection: this object uses the fixed address whatever the
// variable says, so a working connection alone would not show that the code under test uses the
// private bus too.
std::optional<std::string> MockService::not_a_stand_in() const {
    const char* variable = std::getenv(variable_of(m_bus));
    if (variable == nullptr || std::string(variable) != address_of(m_bus)) {
        return std::string(variable_of(m_bus)) + " is not the private bus " + address_of(m_bus);
    }
    if (m_connection == nullptr) {
        return "the private bus " + std::string(address_of(m_bus)) +
               " does not answer (is the stand_in_services fixture running?): " + m_connect_error;
    }
    GError* error = nullptr;
    // GetCalls only reads the log. A service without dbusmock's interface answers with an error,
    // and NO_AUTO_START keeps the bus from starting one just for this question.
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, m_name.c_str(), m_path.c_str(), "org.freedesktop.DBus.Mock", "GetCalls",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    if (reply == nullptr) {
        std::string text = m_name + " on the private bus is no dbusmock object: " + error->message;
        g_error_free(error);
        return text;
    }
    g_variant_unref(reply);
    return std::nullopt;
}

// Returns a reply that the caller must unref, or throws with the error's text; it never returns
// null. A call waits at most 30 seconds.
GVariant* MockService::call_mock(const char* method, GVariant* parameters) const {
    if (m_connection == nullptr) {
        throw std::runtime_error("no connection to the private bus: " + m_connect_error);
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, m_name.c_str(), m_path.c_str(), "org.freedesktop.DBus.Mock", method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr, &error);
    if (reply == nullptr) {
        std::string text = std::string("dbusmock's ") + method + " failed: " + error->message;
        g_error_free(error);
        throw std::runtime_error(text);
    }
    return reply;
}

void MockService::reset() {
    g_variant_unref(call_mock("Reset", nullptr));
    g_variant_unref(call_mock("ClearCalls", nullptr));
}

std::vector<MockCall> MockService::calls() {
    GVariant* reply = call_mock("GetCalls", nullptr);
    std::vector<MockCall> result;
    GVariantIter* rows = nullptr;
    // Each row of the log holds a timestamp, the method's name and its arguments, each boxed in a
    // variant.
    g_variant_get(reply, "(a(tsav))", &rows);
    guint64 timestamp = 0;
    const gchar* method = nullptr;
    GVariantIter* args = nullptr;
    // g_variant_iter_loop frees the previous row's values on each turn, so leaving the loop early
    // would leak them. The name is only borrowed from the row, which is why it is copied into the
    // MockCall.
    while (g_variant_iter_loop(rows, "(t&sav)", &timestamp, &method, &args)) {
        MockCall call{method, {}};
        GVariant* arg = nullptr;
        while (g_variant_iter_loop(args, "v", &arg)) {
            call.args.push_back(printed(arg));
        }
        result.push_back(std::move(call));
    }
    g_variant_iter_free(rows);
    g_variant_unref(reply);
    return result;
}

// Each poll reads the whole log again and starts from an empty list, so no call is counted twice.
// The outcome of the wait is not passed on: the list can be shorter than count if the wait gives
// up, or longer if more calls came in.
std::vector<MockCall> MockService::wait_for_calls(const std::string& method, std::size_t count) {
    std::vector<MockCall> found;
    wait_until([&] {
        found.clear();
        for (MockCall& call : calls()) {
            if (call.method == method) {
                found.push_back(std::move(call));
            }
        }
        return found.size() >= count;
    });
    return found;
}

// The signatures are D-Bus type strings, such as "s" for one string and an empty one for no value.
// The Python code runs inside the mock on each call of the method.
void MockService::add_method(const std::string& interface, const std::string& name,
                             const std::string& in_signature, const std::string& out_signature,
                             const std::string& python_code) {
    g_variant_unref(call_mock(
        "AddMethod", g_variant_new("(sssss)", interface.c_str(), name.c_str(), in_signature.c_str(),
                                   out_signature.c_str(), python_code.c_str())));
}

// EmitSignal takes an array of variants, so the tuple is unpacked and each member boxed: (5, 'x')
// with signature "is" is sent as [<5>, <'x'>].
void MockService::emit_signal(const std::string& interface, const std::string& name,
                              const std::string& signature, GVariant* args) {
    GVariantBuilder boxed;
    g_variant_builder_init(&boxed, G_VARIANT_TYPE("av"));
    GVariantIter iter;
    g_variant_iter_init(&iter, args);
    while (GVariant* child = g_variant_iter_next_value(&iter)) {
        g_variant_builder_add(&boxed, "v", child);
        // The iterator hands out a reference of its own and the builder keeps another, so this one
        // is dropped.
        g_variant_unref(child);
    }
    // Frees a tuple fresh from g_variant_new, whose reference is still floating; a tuple the
    // caller already owns keeps its count. It must come after the loop, which still reads from
    // args.
    g_variant_ref_sink(args);
    g_variant_unref(args);
    g_variant_unref(
        call_mock("EmitSignal", g_variant_new("(sssav)", interface.c_str(), name.c_str(),
                                              signature.c_str(), &boxed)));
}

} // namespace morvenhalt::test

#pragma once

// The tests' side of the stand-in services (stand_in_services.py): python3-dbusmock objects on
// private buses, read and steered through dbusmock's own interface.

#include <gio/gio.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace morvenhalt::test {

// Points both bus variables of this process at the private buses, whatever they said before, so
// nothing in the test can reach the real system or session bus. Call before anything uses GLib's
// buses.
void use_stand_in_buses();

struct MockCall {
    std::string method;
    // Each argument as g_variant_print writes it: false, 'c2', ['postpone', 'Отменить'].
    std::vector<std::string> args;
    bool operator==(const MockCall&) const = default;
};

// How a failing test shows a call: Method(arg, arg).
inline void PrintTo(const MockCall& call, std::ostream* out) {
    *out << call.method << "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        *out << (i > 0 ? ", " : "") << call.args[i];
    }
    *out << ")";
}

// One dbusmock object, reached over the private bus it is on.
class MockService {
  public:
    MockService(GBusType bus, std::string name, std::string path);
    ~MockService();
    MockService(const MockService&) = delete;
    MockService& operator=(const MockService&) = delete;

    // Why this is not the stand-in, or nullopt when it is: the bus is the private one and the
    // service answers dbusmock's interface. Tests stop at once unless it is.
    std::optional<std::string> not_a_stand_in() const;
    // Back to the template's methods, and an empty call log.
    void reset();
    std::vector<MockCall> calls();
    // The calls of one method, waited for until there are at least `count` of them.
    std::vector<MockCall> wait_for_calls(const std::string& method, std::size_t count);
    void add_method(const std::string& interface, const std::string& name,
                    const std::string& in_signature, const std::string& out_signature,
                    const std::string& python_code);
    // Emits a signal from the mock's object; args is a tuple of the signal's arguments.
    void emit_signal(const std::string& interface, const std::string& name,
                     const std::string& signature, GVariant* args);

  private:
    GVariant* call_mock(const char* method, GVariant* parameters) const;

    GBusType m_bus;
    std::string m_name;
    std::string m_path;
    GDBusConnection* m_connection = nullptr;
    std::string m_connect_error;
};

} // namespace morvenhalt::test

// Power and session actions through logind, against python3-dbusmock's logind on a private bus
// that takes the system bus's part. Never against the real logind: the fixture stops a test
// unless the bus is the private one and the service there is the stand-in.

#include "production_ports.h"
#include "stand_in_bus.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

using test::MockCall;

// m_power is built with the fixture, before a test body changes the environment, so the tests that
// set a variable hold only if perform() looks at it at the time of the call.
class LogindPower : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal assertion in SetUp makes gtest skip the test body, so no power action is sent
        // when this check fails.
        const auto refusal = m_logind.not_a_stand_in();
        ASSERT_FALSE(refusal.has_value()) << *refusal;
        // Puts back methods that an earlier test replaced through add_method, so the tests do not
        // depend on their order.
        m_logind.reset();
    }

    test::MockService m_logind{G_BUS_TYPE_SYSTEM, "org.freedesktop.login1",
                               "/org/freedesktop/login1"};
    std::shared_ptr<PowerControl> m_power = makeSystemPowerControl();
};

struct ActionCase {
    SessionAction action;
    const char* method;
    const char* argument; // as g_variant_print shows it
};

// With XDG_SESSION_ID=c7, as a desktop session sets it.
const ActionCase kCases[] = {
    {SessionAction::Shutdown, "PowerOff", "false"},
    {SessionAction::Restart, "Reboot", "false"},
    {SessionAction::Sleep, "Suspend", "false"},
    {SessionAction::Hibernate, "Hibernate", "false"},
    {SessionAction::Lock, "LockSession", "'c7'"},
    {SessionAction::Logout, "TerminateSession", "'c7'"},
};

TEST_F(LogindPower, EachActionCallsItsMethodOnceWithItsArguments) {
    test::ScopedEnv session("XDG_SESSION_ID", "c7");
    for (const ActionCase& c : kCases) {
        SCOPED_TRACE(c.method);
        // Empties the log for each case. The comparison below is with the whole log, so a second
        // call or a call of another method fails it too.
        m_logind.reset();
        EXPECT_EQ(m_power->perform(c.action), std::nullopt);
        EXPECT_EQ(m_logind.calls(), (std::vector<MockCall>{{c.method, {c.argument}}}));
    }
}

TEST_F(LogindPower, WithoutASessionIdLockAndLogoutNameTheCallersOwnSession) {
    test::ScopedEnv session("XDG_SESSION_ID", std::nullopt);
    EXPECT_EQ(m_power->perform(SessionAction::Lock), std::nullopt);
    EXPECT_EQ(m_power->perform(SessionAction::Logout), std::nullopt);
    // Two single quotes are how g_variant_print shows an empty string: the argument is still sent,
    // but empty.
    EXPECT_EQ(m_logind.calls(),
              (std::vector<MockCall>{{"LockSession", {"''"}}, {"TerminateSession", {"''"}}}));
}

TEST_F(LogindPower, ARefusalIsLogindsOwnReason) {
    test::ScopedEnv session("XDG_SESSION_ID", "c7");
    for (const ActionCase& c : kCases) {
        SCOPED_TRACE(c.method);
        m_logind.reset();
        // The reason ends up inside a single-quoted Python string, so it may hold double quotes
        // but no single one. The double quotes show that the text comes back unaltered.
        const std::string reason = std::string("Access denied to ") + c.method + " \"now\"";
        // Replaces the template's method with one that raises. The input signature follows from
        // the printed argument: 'c7' starts with a quote, so it is a string, "s"; false does not,
        // so it is a boolean, "b".
        m_logind.add_method("org.freedesktop.login1.Manager", c.method,
                            c.argument[0] == '\'' ? "s" : "b", "",
                            "raise dbus.exceptions.DBusException('" + reason +
                                "', name='org.freedesktop.DBus.Error.AccessDenied')");
        EXPECT_EQ(m_power->perform(c.action), reason);
    }
}

TEST_F(LogindPower, ABusThatIsNotThereIsAReasonToo) {
    test::TempDir folder;
    test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no-bus"));
    const auto refusal = m_power->perform(SessionAction::Shutdown);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(refusal->starts_with("cannot reach the system bus: ")) << *refusal;
    // Some text must follow the prefix; its wording is left open.
    EXPECT_GT(refusal->size(), std::string("cannot reach the system bus: ").size());
}

} // namespace
} // namespace morvenhalt

// The engine on the production ports of this Linux build against the stand-in services: power and
// session actions reach logind, a refusal fails the rule, and the warning's notification answers
// for the rule. Never the real logind: the fixture stops a test unless both buses are the private
// ones with the stand-ins on them.

#include "app.h"
#include "app_internals.h"
#include "fakes.h"
#include "stand_in_bus.h"
#include "test_support.h"
#include "warning_notifier_linux.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvenhalt {
namespace {

using test::MockCall;
using testing::AppInternals;

class EngineOnStandIns : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const test::MockService* service : {&m_logind, &m_daemon}) {
            const auto refusal = service->not_a_stand_in();
            ASSERT_FALSE(refusal.has_value()) << *refusal;
        }
        m_logind.reset();
        m_daemon.reset();
        m_app = NewApp();
        ASSERT_TRUE(m_app);
        m_app->setWarningNotifier(makeDesktopWarningNotifier());
    }

    // Runs the rule as a fired rule's task does, and gives its final status.
    std::string run_rule(std::vector<Action> actions) {
        Rule rule;
        rule.ID = "rule_" + std::to_string(++m_rules);
        rule.Status = "active";
        rule.Enabled = true;
        rule.Actions = std::move(actions);
        AppInternals::rules(*m_app).push_back(rule);
        AppInternals::executeRule(*m_app, rule.ID);
        return AppInternals::rules(*m_app).back().Status;
    }

    bool logged(const std::string& message) {
        const auto entries = m_app->GetLogs();
        return std::any_of(entries.begin(), entries.end(),
                           [&](const LogEntry& entry) { return entry.Message == message; });
    }

    test::TempDir m_dir;
    test::ScopedEnv m_appdata{"APPDATA", m_dir / "appdata"};
    test::ScopedEnv m_home{"HOME", m_dir / "home"};
    test::ScopedEnv m_session{"XDG_SESSION_ID", "c2"};
    test::MockService m_logind{G_BUS_TYPE_SYSTEM, "org.freedesktop.login1",
                               "/org/freedesktop/login1"};
    test::MockService m_daemon{G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications"};
    std::unique_ptr<App> m_app;
    int m_rules = 0;
};

TEST_F(EngineOnStandIns, EachPowerAndSessionActionIsOneCallToLogind) {
    const struct {
        const char* type;
        MockCall call;
    } cases[] = {
        {"shutdown", {"PowerOff", {"false"}}}, {"restart", {"Reboot", {"false"}}},
        {"sleep", {"Suspend", {"false"}}},     {"hibernate", {"Hibernate", {"false"}}},
        {"lock", {"LockSession", {"'c2'"}}},   {"logout", {"TerminateSession", {"'c2'"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        m_logind.reset();
        EXPECT_EQ(run_rule({testing::action(c.type)}), "completed");
        EXPECT_EQ(m_logind.calls(), std::vector<MockCall>{c.call});
    }
}

TEST_F(EngineOnStandIns, ARefusalOfLogindFailsTheRuleWithItsReasonAndStopsTheChain) {
    m_logind.add_method("org.freedesktop.login1.Manager", "Hibernate", "b", "",
                        "raise dbus.exceptions.DBusException('Sleep verb \"hibernate\" not "
                        "supported', name='org.freedesktop.login1.SleepVerbNotSupported')");
    const std::string marker = m_dir / "started";
    const std::string program = m_dir / "write-started";
    test::write_script(program, "#!/bin/sh\ntouch '" + marker + "'\n");

    EXPECT_EQ(run_rule({testing::action("hibernate"), testing::action("start", program)}),
              "failed");
    EXPECT_TRUE(logged("Ошибка (hibernate): Sleep verb \"hibernate\" not supported | "));
    EXPECT_EQ(m_logind.calls(), (std::vector<MockCall>{{"Hibernate", {"false"}}}));
    EXPECT_FALSE(test::exists(marker)) << "the chain went on after the refusal";
}

TEST_F(EngineOnStandIns, TheNotificationsActionsPostponeOrCancelARuleInItsWarningTime) {
    // Two rules due at once, each warning for five minutes before it would switch the machine
    // off; the stand-in numbers their notices 1 and 2 in the order they are shown.
    const Time now = m_app->ports().clock->now();
    for (const char* id : {"postponed", "cancelled"}) {
        Rule rule = testing::timer_rule(id, 0, now, {testing::action("shutdown")});
        rule.WarnSeconds = 300;
        AppInternals::rules(*m_app).push_back(rule);
    }
    AppInternals::run_pass(*m_app);
    const auto notices = m_daemon.wait_for_calls("Notify", 2);
    ASSERT_EQ(notices.size(), 2u) << "the daemon never saw both warnings";
    EXPECT_EQ(notices[0].args.at(4), "'Через 300 сек: Выключить компьютер'");

    m_daemon.emit_signal("org.freedesktop.Notifications", "ActionInvoked", "us",
                         g_variant_new("(us)", 1u, "postpone"));
    m_daemon.emit_signal("org.freedesktop.Notifications", "ActionInvoked", "us",
                         g_variant_new("(us)", 2u, "cancel"));
    EXPECT_TRUE(test::wait_until([&] {
        return logged("Правило отложено на 10 мин: Выключить компьютер") &&
               logged("Правило отменено: Выключить компьютер");
    })) << "the answers never reached the rules";

    const auto& rules = AppInternals::rules(*m_app);
    EXPECT_TRUE(rules.at(0).Enabled) << "a postponed rule stays on";
    EXPECT_FALSE(rules.at(1).Enabled) << "a cancelled rule is switched off";
    EXPECT_EQ(m_logind.calls(), std::vector<MockCall>{}) << "nothing was switched off";
}

} // namespace
} // namespace morvenhalt

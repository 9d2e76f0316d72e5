// The warning as a desktop notification, against python3-dbusmock's notification daemon on a
// private session bus: what is shown, and the answers the desktop sends back.

#include "stand_in_bus.h"
#include "test_support.h"
#include "warning_notifier_linux.h"

#include <gtest/gtest.h>

#include <mutex>

namespace morvenhalt {
namespace {

using Answered = std::pair<std::string, WarningAnswer>;

class DesktopWarning : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto refusal = m_daemon.not_a_stand_in();
        ASSERT_FALSE(refusal.has_value()) << *refusal;
        m_daemon.reset();
        m_notifier = makeDesktopWarningNotifier();
    }

    // Shows a warning whose answers are recorded; gives the id the daemon gave it. The stand-in
    // numbers its notices 1, 2, … from its reset.
    std::uint32_t show(const std::string& rule_id, const std::string& body = "Через 1 мин") {
        m_notifier->show(rule_id, "Выключить компьютер", body, [this, rule_id](WarningAnswer a) {
            std::lock_guard guard(m_mutex);
            m_answers.emplace_back(rule_id, a);
        });
        ++m_notices;
        const auto notifies = m_daemon.wait_for_calls("Notify", m_notices);
        EXPECT_EQ(notifies.size(), m_notices) << "the daemon never saw notice " << m_notices;
        return static_cast<std::uint32_t>(m_notices - m_replaced);
    }

    void answer_on_the_desktop(std::uint32_t id, const char* key) {
        m_daemon.emit_signal("org.freedesktop.Notifications", "ActionInvoked", "us",
                             g_variant_new("(us)", id, key));
    }

    std::vector<Answered> answers() {
        std::lock_guard guard(m_mutex);
        return m_answers;
    }

    // Waits until the answers are exactly these, or says what they were instead.
    void expect_answers(const std::vector<Answered>& expected) {
        std::vector<Answered> seen;
        const bool matched = test::wait_until([&] {
            seen = answers();
            return seen == expected;
        });
        EXPECT_TRUE(matched) << "never saw the answers expected; saw " << seen.size();
    }

    // Whatever the notifier was sent before is handled once a later answer has come: it takes
    // what the desktop sends in order, on its one thread.
    void let_the_notifier_catch_up() {
        const std::string marker = "marker-" + std::to_string(m_notices);
        const std::uint32_t id = show(marker);
        answer_on_the_desktop(id, "postpone");
        EXPECT_TRUE(test::wait_until([&] {
            const auto seen = answers();
            return !seen.empty() && seen.back().first == marker;
        })) << "the marker's answer never came";
        std::lock_guard guard(m_mutex);
        m_answers.pop_back();
    }

    test::MockService m_daemon{G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications"};
    std::shared_ptr<WarningNotifier> m_notifier;
    std::size_t m_notices = 0;
    std::size_t m_replaced = 0;
    std::mutex m_mutex;
    std::vector<Answered> m_answers;
};

TEST_F(DesktopWarning, ShowsTheTitleTheEscapedBodyAndBothAnswersAsActions) {
    show("rule_1", "Через 1 мин: <b>сохраните</b> & закройте");
    const auto notify = m_daemon.wait_for_calls("Notify", 1).at(0);
    ASSERT_EQ(notify.args.size(), 8u);
    EXPECT_EQ(notify.args[0], "'Morvenhalt'");
    EXPECT_EQ(notify.args[1], "0") << "replaces nothing";
    EXPECT_EQ(notify.args[3], "'Выключить компьютер'");
    EXPECT_EQ(notify.args[4], "'Через 1 мин: &lt;b&gt;сохраните&lt;/b&gt; &amp; закройте'");
    EXPECT_EQ(notify.args[5], "['postpone', 'Отложить на 10 мин', 'cancel', 'Отменить']");
    EXPECT_NE(notify.args[6].find("'urgency': <byte 0x02>"), std::string::npos) << notify.args[6];
    EXPECT_EQ(notify.args[7], "0") << "never expires by itself";
}

TEST_F(DesktopWarning, ABodyGoesAsItIsToADaemonThatReadsNoMarkup) {
    m_daemon.add_method("org.freedesktop.Notifications", "GetCapabilities", "", "as",
                        "ret = ['body', 'actions']");
    show("rule_1", "a < b & c");
    EXPECT_EQ(m_daemon.wait_for_calls("Notify", 1).at(0).args.at(4), "'a < b & c'");
}

TEST_F(DesktopWarning, EachActionOnTheDesktopIsItsAnswerOnce) {
    const struct {
        const char* key;
        WarningAnswer answer;
    } cases[] = {{"postpone", WarningAnswer::Postpone}, {"cancel", WarningAnswer::Cancel}};
    std::vector<Answered> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string rule = std::string("rule_") + c.key;
        const std::uint32_t id = show(rule);
        answer_on_the_desktop(id, c.key);
        expected.emplace_back(rule, c.answer);
        expect_answers(expected);
        // A second click (or a daemon that sends it twice) answers nothing more.
        answer_on_the_desktop(id, c.key);
        let_the_notifier_catch_up();
        EXPECT_EQ(answers(), expected);
    }
}

TEST_F(DesktopWarning, ShowingARuleAgainReplacesItsNoticeAndItsAnswer) {
    const std::uint32_t id = show("rule_1", "Через 1 мин");
    m_notifier->show("rule_1", "Выключить компьютер", "Через 30 сек", [this](WarningAnswer a) {
        std::lock_guard guard(m_mutex);
        m_answers.emplace_back("replacement", a);
    });
    const auto notifies = m_daemon.wait_for_calls("Notify", 2);
    ASSERT_EQ(notifies.size(), 2u);
    EXPECT_EQ(notifies[1].args.at(1), std::to_string(id)) << "replaces the first notice";
    ++m_notices;
    ++m_replaced;

    answer_on_the_desktop(id, "cancel");
    expect_answers({{"replacement", WarningAnswer::Cancel}});
}

TEST_F(DesktopWarning, ANoticeWithdrawnClosedOrClickedElsewhereGivesNoAnswer) {
    const std::uint32_t withdrawn = show("rule_withdrawn");
    m_notifier->withdraw("rule_withdrawn");
    const auto closes = m_daemon.wait_for_calls("CloseNotification", 1);
    ASSERT_EQ(closes.size(), 1u) << "the daemon never saw the notice closed";
    EXPECT_EQ(closes[0].args, std::vector<std::string>{std::to_string(withdrawn)});
    answer_on_the_desktop(withdrawn, "cancel");

    // Dismissed on the desktop: the daemon says so, and the notice can be answered no more.
    const std::uint32_t dismissed = show("rule_dismissed");
    m_daemon.emit_signal("org.freedesktop.Notifications", "NotificationClosed", "uu",
                         g_variant_new("(uu)", dismissed, 2u));
    answer_on_the_desktop(dismissed, "postpone");

    // A click on the notice's body, or an action that is not ours.
    const std::uint32_t clicked = show("rule_clicked");
    answer_on_the_desktop(clicked, "default");
    answer_on_the_desktop(clicked, "something-else");

    let_the_notifier_catch_up();
    EXPECT_EQ(answers(), std::vector<Answered>{});
    // Withdrawing what is no longer shown asks the daemon for nothing.
    m_notifier->withdraw("rule_dismissed");
    m_notifier->withdraw("never-shown");
    let_the_notifier_catch_up();
    EXPECT_EQ(m_daemon.wait_for_calls("CloseNotification", 1).size(), 1u);
}

} // namespace
} // namespace morvenhalt

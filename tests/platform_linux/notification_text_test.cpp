// The body of a desktop notification: the process names in it are typed by the user, so a service
// that reads markup must get them escaped, and one that does not must get them untouched.

#include "desktop_notifier_linux.h"

#include <gtest/gtest.h>

#include <string>

namespace morvenhalt {
namespace {

TEST(NotificationBody, IsEscapedExactlyForAServiceThatReadsMarkup) {
    struct Case {
        const char* message;
        bool reads_markup;
        const char* body;
    };
    const Case cases[] = {
        {"Выполнено: Закрыть a.exe", true, "Выполнено: Закрыть a.exe"},
        {"Выполнено: Закрыть <b>x</b>.exe", true, "Выполнено: Закрыть &lt;b&gt;x&lt;/b&gt;.exe"},
        {"Закрыть Tom & Jerry.exe", true, "Закрыть Tom &amp; Jerry.exe"},
        {"Запустить \"it's\".exe", true, "Запустить &quot;it&apos;s&quot;.exe"},
        // An entity typed as a name stays text, not the character it names.
        {"Закрыть &lt;.exe", true, "Закрыть &amp;lt;.exe"},
        {"Закрыть <b>x</b> & y.exe", false, "Закрыть <b>x</b> & y.exe"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notification_body(c.message, c.reads_markup), c.body)
            << c.message << (c.reads_markup ? " (markup)" : " (plain)");
    }
}

} // namespace
} // namespace morvenhalt

// The window operations and the close path: what the shell is asked to do, the question, and
// the confirmed exit with the tray, the stop signal and the quit.

#include "app_internals.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace morvenhalt {
namespace {

using testing::AppInternals;
using testing::FakePorts;
using testing::FakeShell;
using testing::FakeTray;

// The fake shell records a question as this one line, title and text parted by a bar, so the tests
// can compare it like any other call.
constexpr const char* kQuestion =
    "question Выход из приложения | Все активные таймеры будут остановлены. Выйти из приложения?";

// Runs the app against a fake shell and a fake tray that record what is asked of them. The app is
// declared last because destroying it joins the quit task, which may still use the tray and the
// clock; those have to outlive it.
class WindowOperations : public ::testing::Test {
  protected:
    void SetUp() override {
        app->setTray(tray);
        AppInternals::set_context(*app, &shell);
    }
    void close_behaviour(const std::string& value) {
        // The settings are shared with the app's other threads, so they are changed under its
        // lock. The lock is released on return, before a test goes on to RequestClose.
        std::unique_lock guard(AppInternals::mu(*app));
        AppInternals::settings(*app).CloseBehavior = value;
    }
    // Waits for the stop signal as the checker would; it comes from a task of the close path.
    bool stop_raised() { return AppInternals::stopSignal(*app).wait_for(std::chrono::minutes(10)); }

    FakePorts fakes;
    FakeShell shell;
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    std::unique_ptr<App> app = fakes.make_app();
};

TEST_F(WindowOperations, BeforeTheShellIsStoredNothingHappens) {
    AppInternals::set_context(*app, nullptr);
    // "exit" is the behaviour with the most to do: the question, the quit and the stop signal.
    // Without a shell even that must have no effect.
    close_behaviour("exit");
    app->ShowWindow();
    app->HideWindow();
    app->OpenSettings();
    app->ShowNotification("t", "m");
    app->RequestClose();
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_FALSE(app->IsQuitting());
    EXPECT_FALSE(AppInternals::stopSignal(*app).is_raised());
}

TEST_F(WindowOperations, ShowHideAndTheTwoEvents) {
    app->ShowWindow();
    app->HideWindow();
    app->OpenSettings();
    app->ShowNotification("Заголовок", "Текст <b>");
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{"show", "unminimise", "hide", "emit open-settings",
                                        "emit show-notification"}));
    ASSERT_EQ(shell.events().size(), 2u);
    // The items are the event's list of arguments: a single true for the settings, one object for
    // the notification. The markup in the message arrives as plain text, neither escaped nor
    // removed.
    EXPECT_EQ(shell.events()[0].items, nlohmann::json::parse("[true]"));
    EXPECT_EQ(shell.events()[1].items,
              nlohmann::json::parse(R"([{"title": "Заголовок", "message": "Текст <b>"}])"));
}

TEST_F(WindowOperations, OnlyTheExactLowerCaseExitAsksEverythingElseHides) {
    const struct {
        const char* behaviour;
        bool asks;
    } cases[] = {{"exit", true}, {"Exit", false}, {"EXIT", false},    {"exit ", false},
                 {"ask", false}, {"", false},     {"minimize", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Each row gets its own shell, so its calls can be compared as a whole list. The answer is
        // No because a confirmed exit would leave the app quitting, and the later rows would then
        // do nothing.
        FakeShell fresh;
        fresh.answer = QuestionAnswer::No;
        AppInternals::set_context(*app, &fresh);
        close_behaviour(c.behaviour);
        app->RequestClose();
        EXPECT_EQ(fresh.calls(), (std::vector<std::string>{c.asks ? kQuestion : "hide"}));
        // Puts the longer-lived shell back before the row's own one goes out of scope, so the app
        // does not keep a pointer to a destroyed object.
        AppInternals::set_context(*app, &shell);
    }
    EXPECT_FALSE(app->IsQuitting());
    EXPECT_EQ(tray->stops, 0);
}

// With no tray host to bring it back from, closing minimises the window; the log says why once,
// and once a host shows the icon, closing hides it again.
TEST_F(WindowOperations, WithoutATrayIconClosingMinimisesAndSaysWhyOnce) {
    close_behaviour("minimize");
    tray->shown = false;
    app->RequestClose();
    app->RequestClose();
    tray->shown = true;
    app->RequestClose();
    tray->shown = false;
    app->RequestClose();
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{"minimise", "minimise", "hide", "minimise"}));
    // Four closes give two warnings: the first writes one, the second stays silent, the third
    // hides the window because the icon is shown, and that lets the fourth warn again.
    const auto log = app->GetLogs();
    ASSERT_EQ(log.size(), 2u) << "one warning for each time the icon went away";
    for (const LogEntry& entry : log) {
        EXPECT_EQ(entry.Level, "warning");
        EXPECT_EQ(entry.Message, "Значок в области уведомлений не показан (на этом рабочем столе "
                                 "нет области уведомлений): окно свёрнуто вместо скрытия");
    }
    // The question of the exit behaviour does not depend on the tray.
    close_behaviour("exit");
    shell.answer = QuestionAnswer::No;
    app->RequestClose();
    EXPECT_EQ(shell.calls().back(), kQuestion);
}

TEST_F(WindowOperations, AnsweringNoChangesNothingAndTheNextCloseAsksAgain) {
    close_behaviour("exit");
    shell.answer = QuestionAnswer::No;
    app->RequestClose();
    app->RequestClose();
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{kQuestion, kQuestion}));
    EXPECT_FALSE(app->IsQuitting());
    EXPECT_FALSE(AppInternals::stopSignal(*app).is_raised());
    EXPECT_EQ(tray->stops, 0);
    // No recorded sleep means that neither wait of the exit path was started.
    EXPECT_TRUE(fakes.clock->sleeps().empty());
}

TEST(CloseQuestion, AnyAnswerButNoQuitsAFailedDialogIncluded) {
    // A dialog that could not be shown counts as consent; otherwise a desktop without working
    // dialogs would give no way out through the window.
    for (const QuestionAnswer answer : {QuestionAnswer::Yes, QuestionAnswer::Failed}) {
        SCOPED_TRACE(static_cast<int>(answer));
        FakePorts fakes;
        FakeShell shell;
        shell.answer = answer;
        const auto tray = std::make_shared<FakeTray>();
        auto app = fakes.make_app();
        app->setTray(tray);
        AppInternals::set_context(*app, &shell);
        app->SaveSettings({"exit", false, "info"});

        app->RequestClose();

        ASSERT_TRUE(app->IsQuitting());
        EXPECT_EQ(shell.calls(), (std::vector<std::string>{kQuestion, "quit"}));
        // The quit task raises the signal on its own thread; once quitting is set it must come.
        EXPECT_TRUE(AppInternals::stopSignal(*app).wait_for(std::chrono::minutes(10)));
        // The tray count and the sleeps are read after this point because, until the join, the
        // quit task may still be adding to them.
        app.reset(); // joins the quit task
        EXPECT_EQ(tray->stops, 1);
        // The quit task's 100 ms and the close path's 200 ms run side by side.
        auto sleeps = fakes.clock->sleeps();
        // The two waits are recorded from different threads in either order, so they are sorted
        // before the comparison.
        std::sort(sleeps.begin(), sleeps.end());
        EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100),
                                                                  std::chrono::milliseconds(200)}));
    }
}

TEST_F(WindowOperations, OnceQuittingACloseReturnsAtOnceAndTheWindowMayClose) {
    close_behaviour("exit");
    app->RequestClose();
    ASSERT_TRUE(app->IsQuitting());
    // Waits until the quit task has raised the signal, so that the calls copied next come from a
    // close path that has got that far.
    ASSERT_TRUE(stop_raised());
    const auto calls = shell.calls();
    app->RequestClose();
    // "ask" would normally hide the window. That no call is added shows that quitting is checked
    // before the behaviour is looked at.
    close_behaviour("ask");
    app->RequestClose();
    EXPECT_EQ(shell.calls(), calls);
    EXPECT_TRUE(app->IsQuitting());
}

TEST_F(WindowOperations, TheQuestionIsAskedWithoutHoldingTheLock) {
    close_behaviour("exit");
    shell.answer = QuestionAnswer::No;
    bool lock_was_free = false;
    shell.on_question = [&] {
        // The question can stay open as long as the user likes, and whatever needs the lock would
        // wait all that time. try_lock reports a held lock as false where lock() could hang the
        // test, and the lock is given back at once so that RequestClose can go on.
        lock_was_free = AppInternals::mu(*app).try_lock();
        if (lock_was_free)
            AppInternals::mu(*app).unlock();
    };
    app->RequestClose();
    EXPECT_TRUE(lock_was_free);
}

TEST_F(WindowOperations, QuitStopsTheTrayThenRaisesTheStopSignalAndMayBeRepeated) {
    app->Quit();
    EXPECT_EQ(tray->stops, 1);
    EXPECT_TRUE(AppInternals::stopSignal(*app).is_raised());
    EXPECT_EQ(fakes.clock->sleeps(),
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)}));
    // The signal is already raised, so a second Quit and a Shutdown must leave it so. Quit alone
    // does not mark the app as quitting and asks nothing of the shell; the close path and the
    // tray's exit do that.
    app->Quit();
    app->Shutdown(&shell);
    EXPECT_TRUE(AppInternals::stopSignal(*app).is_raised());
    EXPECT_FALSE(app->IsQuitting());
    EXPECT_TRUE(shell.calls().empty());
}

TEST_F(WindowOperations, QuitWaitsAfterStoppingTheTrayAndBeforeRaisingTheStopSignal) {
    // Both start with values that the checks below reject, so the test also fails if Quit does not
    // sleep at all.
    int tray_stops_during_wait = -1;
    bool raised_during_wait = true;
    // Looks at the state from inside the wait, which fixes the order: the tray is stopped first,
    // then comes the pause, then the signal.
    fakes.clock->on_sleep = [&](std::chrono::milliseconds) {
        tray_stops_during_wait = tray->stops;
        raised_during_wait = AppInternals::stopSignal(*app).is_raised();
    };
    app->Quit();
    EXPECT_EQ(tray_stops_during_wait, 1);
    EXPECT_FALSE(raised_during_wait);
    EXPECT_TRUE(AppInternals::stopSignal(*app).is_raised());
}

TEST_F(WindowOperations, ShutdownAloneRaisesTheStopSignal) {
    // A null context is accepted here, and the tray is left alone: stopping it belongs to Quit.
    app->Shutdown(nullptr);
    EXPECT_TRUE(AppInternals::stopSignal(*app).is_raised());
    EXPECT_EQ(tray->stops, 0);
}

TEST_F(WindowOperations, TheTraysExitQuitsWithoutAskingWhateverTheCloseBehaviour) {
    // With this behaviour closing the window would ask first, so the missing question in the calls
    // shows that the tray's exit takes a path of its own.
    close_behaviour("exit");
    app->quitFromTray();
    EXPECT_TRUE(app->IsQuitting());
    EXPECT_TRUE(AppInternals::stopSignal(*app).is_raised());
    // More than one stop is allowed here, since stopping the tray may be repeated.
    EXPECT_GE(tray->stops, 1);
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"quit"}));
}

TEST_F(WindowOperations, TheTrayStartsAndStopsThroughTheApp) {
    app->StartTray();
    app->StopTray();
    EXPECT_EQ(tray->starts, 1);
    EXPECT_EQ(tray->stops, 1);
    FakePorts other;
    // An app that was given no tray must accept the same calls, and its Quit still has to reach
    // the stop signal.
    auto without_tray = other.make_app();
    without_tray->StartTray();
    without_tray->StopTray();
    without_tray->Quit();
    EXPECT_TRUE(AppInternals::stopSignal(*without_tray).is_raised());
}

} // namespace
} // namespace morvenhalt

// Closing the window: the hooks the shell calls, the question, and the confirmed exit's order of
// tray stop, stop signal and quit, on a clock whose sleeps wait for the test.

#include "app_internals.h"
#include "fakes.h"
#include "joined_tasks.h"
#include "main_window_options.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace morvenhalt {
namespace {

using testing::AppInternals;
using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeClock;
using testing::FakeShell;

constexpr const char* kQuestion = "question Выход из приложения | Все активные таймеры будут "
                                  "остановлены. Выйти из приложения?";

using testing::FakeTray;
using testing::JoinedTasks;

// A shell whose exit question stays on the screen until the test answers it, as a user's does.
// Each question takes the answer given for it, in the order they were asked.
class HeldQuestionShell final : public ShellContext {
  public:
    void emit(const std::string&, const nlohmann::json&) override {}
    void show() override {}
    void unminimise() override {}
    void hide() override {}
    void minimise() override {}
    void quit() override {}
    QuestionAnswer question(const std::string&, const std::string&) override {
        std::unique_lock lock(m_mutex);
        const std::size_t index = m_asked++;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_answers.size() > index; });
        return m_answers[index];
    }

    std::size_t asked() {
        std::lock_guard guard(m_mutex);
        return m_asked;
    }
    bool wait_until_asked(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 60s, [&] { return m_asked >= count; });
    }
    void answer(QuestionAnswer answer) {
        std::lock_guard guard(m_mutex);
        m_answers.push_back(answer);
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_asked = 0;
    std::vector<QuestionAnswer> m_answers;
};

class ClosePathTest : public ::testing::Test {
  protected:
    void start(const std::string& close_behavior) {
        fixture.app->setTray(tray);
        fixture.app->Startup(&shell);
        Settings settings;
        settings.CloseBehavior = close_behavior;
        ASSERT_FALSE(fixture.app->SaveSettings(settings));
    }
    // The close runs on a thread of its own, since its waits hold it until the test moves time.
    void close_in_background() {
        closing = std::thread([this] { fixture.app->RequestClose(); });
    }
    void TearDown() override {
        // A test that stopped early leaves nothing asleep behind it.
        fixture.clock->release_all();
        if (closing.joinable())
            closing.join();
    }

    AppFixture fixture{FakeClock::Sleeping::WaitsForTest};
    std::thread closing;
    FakeShell shell;
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
};

TEST_F(ClosePathTest, ExitAsksThenStopsTheTrayTheCheckerAndTheShellInThatOrder) {
    start("exit");
    close_in_background();

    // Both waits have begun: Quit's 100 ms on its task, RequestClose's 200 ms.
    ASSERT_TRUE(fixture.clock->wait_for_sleepers(2))
        << "Quit's and RequestClose's waits never began";
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{kQuestion}));
    EXPECT_TRUE(fixture.app->IsQuitting());
    EXPECT_EQ(tray->stops, 1);
    EXPECT_FALSE(AppInternals::stopSignal(*fixture.app).is_raised());

    fixture.clock->advance(100ms);
    ASSERT_TRUE(AppInternals::stopSignal(*fixture.app).wait_for(testing::kPatience))
        << "Quit's task never raised the stop signal";
    EXPECT_EQ(shell.calls().size(), 1u) << "the shell is asked to quit only after 200 ms";

    ASSERT_TRUE(fixture.clock->wait_for_sleepers(1)) << "RequestClose never went on waiting";
    fixture.clock->advance(100ms);
    closing.join();
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{kQuestion, "quit"}));
    const auto sleeps = fixture.clock->sleeps();
    EXPECT_EQ(std::multiset<std::chrono::milliseconds>(sleeps.begin(), sleeps.end()),
              (std::multiset<std::chrono::milliseconds>{100ms, 200ms}));

    // Once quitting, a further close returns at once and the window may close.
    fixture.app->RequestClose();
    EXPECT_EQ(shell.calls().size(), 2u);
    JoinedTasks tasks;
    const auto options =
        makeMainWindowOptions(*fixture.app, {}, {}, Automation::Off, tasks.launcher());
    EXPECT_FALSE(options.hooks.on_before_close(&shell));
    EXPECT_EQ(tray->stops, 1);
}

TEST_F(ClosePathTest, AFailedQuestionCountsAsYes) {
    start("exit");
    shell.answer = QuestionAnswer::Failed;
    close_in_background();
    ASSERT_TRUE(fixture.clock->wait_for_sleepers(2))
        << "Quit's and RequestClose's waits never began";
    fixture.clock->advance(200ms);
    closing.join();
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{kQuestion, "quit"}));
    // Quit's task raises the signal on its own thread.
    EXPECT_TRUE(AppInternals::stopSignal(*fixture.app).wait_for(testing::kPatience))
        << "Quit's task never raised the stop signal";
}

TEST_F(ClosePathTest, NoChangesNothingAndTheNextCloseAsksAgain) {
    start("exit");
    shell.answer = QuestionAnswer::No;
    fixture.app->RequestClose();
    fixture.app->RequestClose();
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{kQuestion, kQuestion}));
    EXPECT_FALSE(fixture.app->IsQuitting());
    EXPECT_EQ(tray->stops, 0);
    EXPECT_FALSE(AppInternals::stopSignal(*fixture.app).is_raised());
    EXPECT_TRUE(fixture.clock->sleeps().empty());
}

TEST_F(ClosePathTest, OneExitQuestionAtATime) {
    HeldQuestionShell held;
    fixture.app->Startup(&held);
    Settings settings;
    settings.CloseBehavior = "exit";
    ASSERT_FALSE(fixture.app->SaveSettings(settings));
    JoinedTasks tasks;
    const auto options =
        makeMainWindowOptions(*fixture.app, {}, {}, Automation::Off, tasks.launcher());

    // The page's close button asks; the question waits for the user.
    std::thread button([&] { fixture.app->RequestClose(); });
    ASSERT_TRUE(held.wait_until_asked(1)) << "the first close request never asked";

    // Meanwhile the system's close and the button again: both return without a second question.
    // The hook hands its close to a task; wait for that task while the question is still open, or
    // a task that starts late would find no question open and rightly ask its own.
    EXPECT_TRUE(options.hooks.on_before_close(&held));
    auto hooked = std::async(std::launch::async, [&] { tasks.join(); });
    auto again = std::async(std::launch::async, [&] { fixture.app->RequestClose(); });
    EXPECT_EQ(hooked.wait_for(60s), std::future_status::ready)
        << "the system's close, made while the question was open, never returned";
    EXPECT_EQ(again.wait_for(60s), std::future_status::ready)
        << "a close request made while the question was open never returned";
    EXPECT_EQ(held.asked(), 1u);

    // No closes the one question (and any that should not have been asked); the next request
    // asks again.
    for (std::size_t i = 0; i < held.asked(); ++i) {
        held.answer(QuestionAnswer::No);
    }
    button.join();
    hooked.wait();
    again.wait();
    EXPECT_FALSE(fixture.app->IsQuitting());
    const std::size_t before = held.asked();
    std::thread next([&] { fixture.app->RequestClose(); });
    const bool asked_again = held.wait_until_asked(before + 1);
    held.answer(QuestionAnswer::No);
    next.join();
    EXPECT_TRUE(asked_again) << "after No, the next close request never asked";
    EXPECT_FALSE(fixture.app->IsQuitting());
}

TEST_F(ClosePathTest, AnyOtherCloseBehaviourHides) {
    for (const char* behavior : {"Exit", "EXIT", "exit ", "ask", "minimize", ""}) {
        AppFixture fresh{FakeClock::Sleeping::WaitsForTest};
        FakeShell hidden;
        fresh.app->Startup(&hidden);
        Settings settings;
        settings.CloseBehavior = behavior;
        ASSERT_FALSE(fresh.app->SaveSettings(settings));
        fresh.app->RequestClose();
        EXPECT_EQ(hidden.calls(), (std::vector<std::string>{"hide"})) << '"' << behavior << '"';
        EXPECT_FALSE(fresh.app->IsQuitting());
    }
}

TEST_F(ClosePathTest, TheBeforeCloseHookHandsTheCloseToATaskAndKeepsTheWindow) {
    start("ask");
    JoinedTasks tasks;
    const auto options =
        makeMainWindowOptions(*fixture.app, {}, {}, Automation::Off, tasks.launcher());
    EXPECT_TRUE(options.hooks.on_before_close(&shell));
    tasks.join();
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"hide"}));
}

TEST(MainWindowOptions, HookUpTheApplicationObject) {
    AppFixture fixture;
    FakeShell shell;
    auto tray = std::make_shared<FakeTray>();
    fixture.app->setTray(tray);
    JoinedTasks tasks;
    const PageFile page[] = {{"index.html", "<html>"}};
    const auto options =
        makeMainWindowOptions(*fixture.app, page, {1, 2, 3}, Automation::On, tasks.launcher());
    EXPECT_EQ(options.title, std::string("Morvenhalt v") + kAppVersion);
    EXPECT_EQ(options.width, 1024);
    EXPECT_EQ(options.height, 768);
    EXPECT_EQ(options.frame, WindowFrame::None);
    EXPECT_EQ(options.page.size(), 1u);
    EXPECT_EQ(options.icon_png, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(options.bound, fixture.app.get());
    EXPECT_EQ(options.automation, Automation::On);

    // Start-up stores the context, then starts the tray on a task of its own.
    options.hooks.on_startup(&shell);
    EXPECT_EQ(AppInternals::context(*fixture.app), &shell);
    tasks.join();
    EXPECT_EQ(tray->starts, 1);

    options.hooks.on_shutdown(&shell);
    EXPECT_TRUE(AppInternals::stopSignal(*fixture.app).is_raised());
}

} // namespace
} // namespace morvenhalt

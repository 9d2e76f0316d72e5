// The tray model on a fake facility and a clock that moves only when told: the menu, the countdown
// texts and their pacing, the clicks, and the once-guard of the tray stop.

#include "app_internals.h"
#include "fakes.h"
#include "tray_model.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace morvenhalt {
namespace {

using testing::AppInternals;
using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeClock;
using testing::FakeShell;

// Records every call in order; run() behaves as the interface says: on_ready on a task of its
// own, then it blocks until stop().
class FakeFacility final : public TrayFacility {
  public:
    // Fails makes run() return at once without calling either handler, like a tray that could not
    // be created.
    enum class Creation { Succeeds, Fails };
    explicit FakeFacility(Creation creation = Creation::Succeeds) : m_creation(creation) {}

    void run(std::function<void()> on_ready, std::function<void()> on_exit) override {
        record("run");
        if (m_creation == Creation::Fails) {
            return;
        }
        // The ready handler calls back into this object and takes the mutex. The wait below
        // releases it, so the handler can go on while run() blocks.
        std::thread ready(std::move(on_ready));
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopped; });
        }
        // The exit handler is called only after the ready handler has returned. While the latter
        // is held in set_click_handler, run() does not return either, even after stop().
        ready.join();
        on_exit();
    }
    void set_icon(const std::vector<std::uint8_t>& image) override {
        // Only the length is recorded, which is enough to tell the fixture's three-byte image.
        record("icon " + std::to_string(image.size()) + " bytes");
    }
    void set_tooltip(const std::string& text) override { record("tooltip " + text); }
    ItemId add_item(const std::string& title, const std::string& tooltip) override {
        // Ids start at 1 and separators take none, so the last of the four items is 4 although it
        // stands sixth in the menu.
        const ItemId id = m_next_id++;
        record("item " + std::to_string(id) + " " + title + " | " + tooltip);
        return id;
    }
    void add_separator() override { record("separator"); }
    void update_item(ItemId item, const std::string& title) override {
        record("update " + std::to_string(item) + " " + title);
    }
    void set_click_handler(std::function<void(ItemId)> handler) override {
        std::unique_lock lock(m_mutex);
        // True only when a hold is in force, so wait_for_held_handler() cannot mistake an ordinary
        // call for a held one.
        m_handler_waiting = m_hold_handler;
        m_changed.notify_all();
        // Passes straight through unless hold_handler() was called before. The handler is stored
        // after the wait, so no click can reach the model while it is held.
        m_changed.wait(lock, [this] { return !m_hold_handler; });
        m_handler_waiting = false;
        m_handler = std::move(handler);
        m_changed.notify_all();
    }
    // Keeps the ready handler waiting in set_click_handler, the last step before the model
    // counts itself ready, until let_handler_go().
    void hold_handler() {
        std::lock_guard guard(m_mutex);
        m_hold_handler = true;
    }
    void let_handler_go() {
        std::lock_guard guard(m_mutex);
        m_hold_handler = false;
        m_changed.notify_all();
    }
    // False means that nobody came to the hold within the patience. Call hold_handler() before the
    // model starts, or the ready handler may already have passed.
    [[nodiscard]] bool wait_for_held_handler() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, testing::kPatience, [&] { return m_handler_waiting; });
    }
    bool icon_shown() override { return shown; }
    // Tests switch this directly to play an icon that the shell has lost and got back.
    std::atomic<bool> shown{true};

    void stop() override {
        std::lock_guard guard(m_mutex);
        // Every call is counted, also the repeated ones, so a test can see whether the model's own
        // guard let a second stop through.
        ++m_stops;
        m_stopped = true;
        m_changed.notify_all();
    }

    void click(ItemId item) {
        std::function<void(ItemId)> handler;
        {
            std::lock_guard guard(m_mutex);
            // The handler is copied under the lock and called outside it. It may lead back into
            // stop() or another recorded call, which would deadlock on the mutex if it were still
            // held.
            handler = m_handler;
        }
        ASSERT_TRUE(handler);
        handler(item);
    }
    std::vector<std::string> calls() {
        std::lock_guard guard(m_mutex);
        return m_calls;
    }
    int stops() {
        std::lock_guard guard(m_mutex);
        return m_stops;
    }
    // Waits until this many calls were made; false when they were not within the patience.
    [[nodiscard]] bool wait_for_calls(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, testing::kPatience,
                                  [&] { return m_calls.size() >= count; });
    }

  private:
    // Takes the mutex, so a caller must not hold it already. The notification wakes whoever waits
    // for a number of calls.
    void record(std::string call) {
        std::lock_guard guard(m_mutex);
        m_calls.push_back(std::move(call));
        m_changed.notify_all();
    }

    Creation m_creation;
    std::mutex m_mutex;
    // One condition variable serves the stop, the held handler and the call count. Waiters with
    // different conditions share it, so each change has to notify all of them.
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::function<void(ItemId)> m_handler;
    ItemId m_next_id = 1;
    int m_stops = 0;
    bool m_stopped = false;
    bool m_hold_handler = false;
    bool m_handler_waiting = false;
};

// The calls the ready handler makes, in order. "run" is recorded before them, which is why tests
// wait for 1 + kMenu.size() calls.
const std::vector<std::string> kMenu = {
    "icon 3 bytes",
    "tooltip Morvenhalt",
    "item 1 ⏳ Загрузка... | Ближайший таймер",
    "separator",
    "item 2 Показать окно | Развернуть приложение",
    "item 3 Настройки | Открыть настройки",
    "separator",
    "item 4 Выход | Завершить приложение",
};
constexpr TrayFacility::ItemId kCountdown = 1, kShow = 2, kSettings = 3, kExit = 4;

// Puts a model between a real app and the fake facility, but does not start it. Tests of the texts
// call tick() themselves and so have no second thread to wait for; tests of the menu, the clicks
// and the stop call start() first.
class TrayTest : public ::testing::Test {
  protected:
    explicit TrayTest(FakeClock::Sleeping sleeping = FakeClock::Sleeping::MovesTime)
        : fixture(sleeping) {}

    void SetUp() override {
        model = std::make_shared<TrayModel>(*fixture.app, facility, fixture.clock,
                                            std::vector<std::uint8_t>{1, 2, 3});
        fixture.app->setTray(model);
        fixture.app->Startup(&shell);
    }
    void TearDown() override {
        // Sleepers wake for good, so the model's tasks see it closing and end.
        fixture.clock->release_all();
        // The app gives up its tray before the model goes, so that the reset below is not done
        // behind its back.
        fixture.app->setTray(nullptr);
        // One test has moved the pointer away already; resetting an empty one does nothing.
        model.reset();
    }

    // Minutes may be fractional, so tests can set seconds exactly. A rule that is refused fails
    // the test, but returns only from this helper.
    void add_timer(double minutes, bool pause_on_activity = false) {
        Rule rule;
        rule.Condition = "timer";
        rule.TimerMinutes = minutes;
        rule.PauseOnActivity = pause_on_activity;
        rule.Actions = {{"close", "a.exe", 0}};
        ASSERT_FALSE(fixture.app->CreateRule(rule));
    }

    std::size_t count_calls_starting(const std::string& prefix) {
        std::size_t count = 0;
        for (const auto& call : facility->calls()) {
            // rfind with position 0 looks only at the start of the text, so this is a prefix test.
            // "update" matches both "update 1 ..." and "update -1 ...".
            count += call.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    AppFixture fixture;
    FakeShell shell;
    std::shared_ptr<FakeFacility> facility = std::make_shared<FakeFacility>();
    std::shared_ptr<TrayModel> model;
};

TEST(CountdownText, WholeMinutesAndSecondsOfTheNearestTimer) {
    // Milliseconds are cut to whole seconds, not rounded: 61'500 gives 61 s, so 01:01, and 59'999
    // gives 00:59. Minutes run on past an hour, hence 90:00. A timer with 400 ms left still counts
    // and shows 00:00; at zero or below there is none.
    const std::pair<std::optional<double>, const char*> cases[] = {
        {5'400'000, "⏳ Ближайший: 90:00"},  {61'500, "⏳ Ближайший: 01:01"},
        {400, "⏳ Ближайший: 00:00"},        {59'999, "⏳ Ближайший: 00:59"},
        {6'000'000, "⏳ Ближайший: 100:00"}, {0, "✅ Нет активных таймеров"},
        {-5, "✅ Нет активных таймеров"},    {std::nullopt, "✅ Нет активных таймеров"},
    };
    for (const auto& [remaining, text] : cases) {
        EXPECT_EQ(countdown_text(remaining), text);
    }
}

TEST_F(TrayTest, TheTickShowsTheNearestActiveEnabledTimer) {
    add_timer(90);
    model->tick();
    EXPECT_EQ(model->last_text(), "⏳ Ближайший: 90:00");

    // 61.5 seconds, now nearer than the 90 minutes, so the text switches to this timer.
    add_timer(61.5 / 60);
    model->tick();
    EXPECT_EQ(model->last_text(), "⏳ Ближайший: 01:01");

    // Leaves 61.5 - 61.1 = 0.4 s: still an active timer, so 00:00 and not the text for no timers.
    fixture.clock->advance(61'100ms);
    model->tick();
    EXPECT_EQ(model->last_text(), "⏳ Ближайший: 00:00");
    // The model was not started, so no item was added and the updates carry -1 as the item. Each
    // new text is sent twice, once to the item and once to the tooltip.
    EXPECT_EQ(
        facility->calls(),
        (std::vector<std::string>{"update -1 ⏳ Ближайший: 90:00", "tooltip ⏳ Ближайший: 90:00",
                                  "update -1 ⏳ Ближайший: 01:01", "tooltip ⏳ Ближайший: 01:01",
                                  "update -1 ⏳ Ближайший: 00:00", "tooltip ⏳ Ближайший: 00:00"}));
}

TEST_F(TrayTest, DisabledAndScheduleRulesDoNotCount) {
    add_timer(10);
    // The newest rule is the last in the list, here the ten-minute timer, and toggling switches it
    // off.
    ASSERT_FALSE(fixture.app->ToggleRule(fixture.app->GetRules().back().ID));
    Rule schedule;
    schedule.Condition = "schedule";
    schedule.ScheduleTime = "23:59";
    ASSERT_FALSE(fixture.app->CreateRule(schedule));
    model->tick();
    EXPECT_EQ(model->last_text(), "✅ Нет активных таймеров");

    add_timer(30);
    model->tick();
    // The disabled timer would be nearer with ten minutes, so 30:00 shows that it is passed over.
    EXPECT_EQ(model->last_text(), "⏳ Ближайший: 30:00");
}

TEST_F(TrayTest, ADueTimerHeldBackByActivityDoesNotCount) {
    add_timer(1, /*pause_on_activity=*/true);
    // The timer is now a minute past due, while an idle time of five seconds keeps its action from
    // running.
    fixture.clock->advance(2min);
    fixture.idle->seconds = 5;
    AppInternals::checkRules(*fixture.app);
    // The rule must still be active after the check; otherwise the text below would come from a
    // finished rule and not from a held one.
    ASSERT_EQ(fixture.app->GetRules().front().Status, "active");
    model->tick();
    EXPECT_EQ(model->last_text(), "✅ Нет активных таймеров");
}

TEST_F(TrayTest, TheTooltipNamesARuleInItsWarningTimeWhileTheItemCountsDown) {
    add_timer(30);
    Rule warned;
    warned.Condition = "timer";
    warned.TimerMinutes = 1;
    warned.WarnSeconds = 60;
    warned.Actions = {{"close", "game.exe", 0}, {"shutdown", "", 5}};
    ASSERT_FALSE(fixture.app->CreateRule(warned));
    // The one-minute rule is due now, and the check starts its 60-second warning instead of its
    // actions.
    fixture.clock->advance(1min);
    AppInternals::checkRules(*fixture.app);
    fixture.clock->advance(15s);
    model->tick();
    // 30:00 less 1:15 is 28:45, the other timer. The warned rule has 60 - 15 = 45 seconds left and
    // appears in the tooltip alone.
    EXPECT_EQ(model->last_text(), "⏳ Ближайший: 28:45");
    EXPECT_EQ(model->last_tooltip(), "⚠ Через 00:45: Закрыть game.exe → Выключить компьютер");

    ASSERT_FALSE(fixture.app->CancelRule(fixture.app->GetRules().back().ID));
    model->tick();
    EXPECT_EQ(model->last_tooltip(), "⏳ Ближайший: 28:45");
    // The countdown text did not change between the two ticks, so the item was updated once. The
    // tooltip changed from the warning back to the countdown, so it was set twice.
    EXPECT_EQ(count_calls_starting("update"), 1u);
    EXPECT_EQ(count_calls_starting("tooltip"), 2u);
}

TEST_F(TrayTest, APausedAutomationKeepsTheTextAndTouchesNothing) {
    add_timer(5);
    fixture.clock->advance(30s);
    model->tick();
    EXPECT_EQ(model->last_text(), "⏳ Ближайший: 04:30");
    const auto calls = facility->calls().size();

    // Pauses the automation. Had the countdown gone on, the tick after 20 more seconds would show
    // 04:10 and make two more calls.
    fixture.app->ToggleRunning();
    fixture.clock->advance(20s);
    model->tick();
    EXPECT_EQ(model->last_text(), "⏳ Ближайший: 04:30");
    EXPECT_EQ(facility->calls().size(), calls);
}

TEST_F(TrayTest, StartBuildsTheMenuOnceAndStopsOnce) {
    model->start();
    // The second start must have no effect; the count of "run" at the end proves it.
    model->start();
    ASSERT_TRUE(facility->wait_for_calls(1 + kMenu.size())) << "the menu was never built";
    auto expected = kMenu;
    expected.insert(expected.begin(), "run");
    // The countdown task's first text follows later; the menu comes first and in order.
    const auto calls = facility->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);

    // Holds the three threads back until all have arrived, so that the stop through the model,
    // through the app and by quitting really compete.
    testing::Latch ready(3);
    std::vector<std::thread> stoppers;
    stoppers.emplace_back([&] {
        ready.arrive_and_wait();
        model->stop();
    });
    stoppers.emplace_back([&] {
        ready.arrive_and_wait();
        fixture.app->StopTray();
    });
    stoppers.emplace_back([&] {
        ready.arrive_and_wait();
        fixture.app->Quit();
    });
    for (auto& thread : stoppers) {
        thread.join();
    }
    // Whichever came first, the facility may be told to stop just once.
    EXPECT_EQ(facility->stops(), 1);
    EXPECT_EQ(count_calls_starting("run"), 1u);
}

TEST_F(TrayTest, AFacilityThatCannotStartBuildsNoMenu) {
    auto failing = std::make_shared<FakeFacility>(FakeFacility::Creation::Fails);
    {
        // A model of its own with a failing facility. The block ends it before the calls are read,
        // so anything its destructor did would show up as well.
        TrayModel broken(*fixture.app, failing, fixture.clock, {});
        broken.start();
        EXPECT_FALSE(broken.icon_shown());
    }
    EXPECT_EQ(failing->calls(), (std::vector<std::string>{"run"}));
}

// The close path asks whether the icon is there to bring a hidden window back from.
TEST_F(TrayTest, TheIconCountsAsShownOnlyWhileTheFacilityRunsAndSaysItIs) {
    EXPECT_FALSE(model->icon_shown()) << "before start";
    model->start();
    ASSERT_TRUE(facility->wait_for_calls(1 + kMenu.size())) << "the menu was never built";
    // The menu is complete a little before the model counts itself ready, so the first true answer
    // has to be polled for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!model->icon_shown() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(model->icon_shown()) << "never shown after the menu was built";
    // The model passes on what the facility says each time; it must not remember an earlier
    // answer.
    facility->shown = false;
    EXPECT_FALSE(model->icon_shown());
    facility->shown = true;
    EXPECT_TRUE(model->icon_shown());
    model->stop();
    EXPECT_FALSE(model->icon_shown()) << "after stop";
}

// The program may quit while the tray is still getting ready: the model goes while the tray's
// ready handler is on its way, and must neither wait for it for ever nor start its tasks after.
TEST_F(TrayTest, TheModelGoesWhileTheTrayIsStillGettingReady) {
    facility->hold_handler();
    model->start();
    ASSERT_TRUE(facility->wait_for_held_handler()) << "the ready handler never built the menu";
    // With the app's tray cleared, the pointer moved into the thread below is the last one, so
    // resetting it there ends the model.
    fixture.app->setTray(nullptr);

    // Shared between the test and the thread, because the thread may be detached on failure and
    // must not use a local of a test that has returned.
    auto gone = std::make_shared<std::promise<void>>();
    std::future<void> model_gone = gone->get_future();
    std::thread closing([last = std::move(model), gone]() mutable {
        last.reset();
        gone->set_value();
    });
    // The ready handler is still held here, so the stop must be sent before the model waits for
    // that handler.
    ASSERT_TRUE(testing::eventually([&] { return facility->stops() == 1; }))
        << "the going model never stopped the tray";
    facility->let_handler_go();
    // A bounded wait instead of a plain join, so that a deadlock becomes a failed test and not a
    // hanging one.
    if (model_gone.wait_for(testing::kPatience) != std::future_status::ready) {
        closing.detach(); // stuck for good: leave it, so that the failure can be reported
        FAIL() << "the model never finished going while its ready handler was on its way";
    }
    closing.join();
    EXPECT_EQ(count_calls_starting("update"), 0u) << "the countdown ran after the model went";
}

TEST_F(TrayTest, TheExitItemQuitsWithoutAskingWhateverTheCloseBehaviour) {
    Settings settings;
    settings.CloseBehavior = "exit";
    ASSERT_FALSE(fixture.app->SaveSettings(settings));
    model->start();
    ASSERT_TRUE(facility->wait_for_calls(1 + kMenu.size())) << "the menu was never built";
    // A click that comes before the click task waits would be dropped, so the test must see it
    // waiting first.
    ASSERT_TRUE(testing::eventually([&] { return model->click_task_waiting(); }))
        << "the click task never waited for a click";
    facility->click(kExit);
    ASSERT_TRUE(shell.wait_for_call("quit")) << "the exit item never quit the shell";
    // Nothing else may reach the shell: no window is shown and no question is asked on the way
    // out.
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"quit"}));
    EXPECT_TRUE(fixture.app->IsQuitting());
    EXPECT_TRUE(AppInternals::stopSignal(*fixture.app).is_raised());
    EXPECT_EQ(facility->stops(), 1);
}

// Here sleepers wait until the test moves the clock, so the lengths of the sleeps and what follows
// each one can be checked step by step.
class TrayPacingTest : public TrayTest {
  protected:
    TrayPacingTest() : TrayTest(FakeClock::Sleeping::WaitsForTest) {}

    // Moves time on and waits until the countdown task has gone back to sleep.
    void advance_one_tick(std::chrono::milliseconds by) {
        // Taken before time moves. Only a sleep begun after that makes the count larger, and it
        // shows that the tick has finished.
        const auto sleeps = fixture.clock->sleeps().size();
        fixture.clock->advance(by);
        ASSERT_TRUE(testing::eventually([&] { return fixture.clock->sleeps().size() > sleeps; }))
            << "the countdown task never slept again after a tick";
    }
};

TEST_F(TrayPacingTest, TheFirstTickComesOneSecondAfterTheTwoSecondWaitThenEverySecond) {
    add_timer(90);
    model->start();
    ASSERT_TRUE(fixture.clock->wait_for_sleepers(1)) << "the countdown task never slept";
    // The two-second wait and the first one-second interval are slept as a single stretch of 3000
    // ms.
    EXPECT_EQ(fixture.clock->sleeps(), (std::vector<std::chrono::milliseconds>{3000ms}));

    // Two seconds on, the task still sleeps: its wake is due at three.
    fixture.clock->advance(2000ms);
    EXPECT_EQ(model->last_text(), "");
    EXPECT_EQ(count_calls_starting("update"), 0u);
    EXPECT_EQ(fixture.clock->sleeps().size(), 1u);

    advance_one_tick(1000ms);
    // Three seconds of the 90 minutes have gone, so the first text is 89:57 and not 90:00.
    EXPECT_EQ(model->last_text(), "⏳ Ближайший: 89:57");
    advance_one_tick(1000ms);
    EXPECT_EQ(model->last_text(), "⏳ Ближайший: 89:56");
    EXPECT_EQ(fixture.clock->sleeps().back(), 1000ms);
    // The menu was built in this test, so the updates go to item 1. The space after the number
    // keeps longer ids from matching.
    EXPECT_EQ(count_calls_starting("update 1 "), 2u);
}

TEST_F(TrayPacingTest, ClicksWhileTheClickTaskIsBusyAreDropped) {
    model->start();
    ASSERT_TRUE(facility->wait_for_calls(1 + kMenu.size())) << "the menu was never built";
    ASSERT_TRUE(fixture.clock->wait_for_sleepers(1)) << "the countdown task never slept";
    ASSERT_TRUE(testing::eventually([&] { return model->click_task_waiting(); }))
        << "the click task never waited for a click";

    facility->click(kCountdown); // nobody listens to it
    facility->click(kSettings);
    ASSERT_TRUE(shell.wait_for_call("unminimise")) << "the settings item never showed the window";
    // The first sleeper is the countdown task; the second can only be the click task, now busy
    // with the settings item.
    ASSERT_TRUE(fixture.clock->wait_for_sleepers(2))
        << "the settings item's 150 ms wait never began";
    facility->click(kShow); // dropped: the task is busy
    facility->click(kExit); // dropped too
    // The list ends with what the settings item did before its wait, so neither dropped click has
    // reached the shell.
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show", "unminimise"}));

    const auto sleeps = fixture.clock->sleeps();
    EXPECT_EQ(sleeps.back(), 150ms);
    // Enough to end the settings wait but far short of the countdown task's 3000 ms, so that one
    // sleeps on.
    fixture.clock->advance(150ms);
    ASSERT_TRUE(shell.wait_for_call("emit open-settings")) << "the settings were never opened";
    ASSERT_TRUE(testing::eventually([&] { return model->click_task_waiting(); }))
        << "the click task never waited for a click";
    facility->click(kShow);
    ASSERT_TRUE(testing::eventually([&] { return shell.calls().size() >= 5; }))
        << "the show item, clicked once the task was free, never showed the window";
    // One more "show" and "unminimise" come from the last click alone. Had the earlier clicks been
    // queued, there would be another pair or a "quit".
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show", "unminimise", "emit open-settings",
                                                       "show", "unminimise"}));
    EXPECT_FALSE(fixture.app->IsQuitting());
    EXPECT_EQ(shell.events().at(0).items, nlohmann::json::parse("[true]"));
}

} // namespace
} // namespace morvenhalt

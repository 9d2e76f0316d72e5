// When a hidden window lets its web view go: the delay from the environment, and the releaser's
// decisions as the window hides and shows, dialogs open and close and the timer comes due.

#include "view_release.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvenhalt {
namespace {

using namespace std::chrono_literals;

TEST(ReleaseDelay, ComesFromTheVariableOrTheDefault) {
    struct Case {
        const char* setting;
        Automation automation;
        std::optional<std::chrono::seconds> after;
        bool problem;
    };
    const Case cases[] = {
        {nullptr, Automation::Off, 600s, false},
        // A WebDriver session keeps its view unless the variable asks.
        {nullptr, Automation::On, std::nullopt, false},
        {"2", Automation::On, 2s, false},
        {"2", Automation::Off, 2s, false},
        {"90", Automation::Off, 90s, false},
        {"0", Automation::Off, std::nullopt, false},
        {"000", Automation::On, std::nullopt, false},
        {"999999999", Automation::Off, 999999999s, false},
        {"1000000000", Automation::Off, 600s, true},
        {"", Automation::Off, 600s, true},
        {"-5", Automation::Off, 600s, true},
        {"10s", Automation::Off, 600s, true},
        {" 10", Automation::On, std::nullopt, true},
        {"1.5", Automation::Off, 600s, true},
    };
    for (const auto& c : cases) {
        const ReleaseDelay delay = release_delay_from(c.setting, c.automation);
        const std::string label =
            c.setting == nullptr ? "(unset)" : '"' + std::string(c.setting) + '"';
        EXPECT_EQ(delay.after, c.after) << label;
        EXPECT_EQ(!delay.problem.empty(), c.problem) << label << ": " << delay.problem;
        if (c.problem) {
            EXPECT_NE(delay.problem.find("MORVENHALT_RELEASE_VIEW_AFTER"), std::string::npos);
        }
    }
}

class CountingView final : public ReleasableView {
  public:
    void release() override { steps.push_back("release"); }
    void rebuild() override { steps.push_back("rebuild"); }
    std::vector<std::string> steps;
};

class HandTimer final : public OneShotTimer {
  public:
    void start(std::chrono::seconds delay, std::function<void()> due) override {
        starts.push_back(delay);
        m_due = std::move(due);
    }
    void cancel() override { m_due = nullptr; }
    bool pending() const { return m_due != nullptr; }
    // The timer comes due: the pending call, if any, runs once.
    void fire() {
        auto due = std::move(m_due);
        m_due = nullptr;
        if (due) {
            due();
        }
    }
    std::vector<std::chrono::seconds> starts;

  private:
    std::function<void()> m_due;
};

class ViewReleaserTest : public ::testing::Test {
  protected:
    CountingView view;
    HandTimer timer;
    ViewReleaser releaser{30s, view, timer};
    using Steps = std::vector<std::string>;
};

TEST_F(ViewReleaserTest, AHiddenWindowLetsItsViewGoWhenTheDelayIsOverAndBuildsItWhenShown) {
    releaser.window_shown();
    EXPECT_FALSE(timer.pending()) << "a shown window waits for nothing";
    releaser.window_hidden();
    EXPECT_EQ(timer.starts, (std::vector<std::chrono::seconds>{30s}));
    releaser.window_hidden(); // hidden again while hidden: the wait goes on as it was
    EXPECT_EQ(timer.starts.size(), 1u);
    EXPECT_TRUE(view.steps.empty());

    timer.fire();
    EXPECT_EQ(view.steps, Steps{"release"});
    EXPECT_TRUE(releaser.released());
    releaser.window_hidden();
    EXPECT_FALSE(timer.pending()) << "a released view has nothing more to let go";

    releaser.window_shown();
    EXPECT_EQ(view.steps, (Steps{"release", "rebuild"}));
    EXPECT_FALSE(releaser.released());
    releaser.window_shown();
    EXPECT_EQ(view.steps.size(), 2u) << "a view that is there is not built twice";
}

TEST_F(ViewReleaserTest, ShowingTheWindowBeforeTheDelayKeepsTheView) {
    releaser.window_hidden();
    releaser.window_shown();
    EXPECT_FALSE(timer.pending());
    timer.fire();
    EXPECT_TRUE(view.steps.empty());

    // The next hiding waits the whole delay again.
    releaser.window_hidden();
    EXPECT_EQ(timer.starts.size(), 2u);
    timer.fire();
    EXPECT_EQ(view.steps, Steps{"release"});
}

TEST_F(ViewReleaserTest, AnOpenDialogKeepsTheViewAndClosingItStartsTheWholeWaitAgain) {
    releaser.dialog_open(true);
    releaser.window_hidden();
    EXPECT_FALSE(timer.pending()) << "no wait while a dialog is open";
    timer.fire();
    EXPECT_TRUE(view.steps.empty());

    releaser.dialog_open(false);
    EXPECT_TRUE(timer.pending());
    releaser.dialog_open(true); // opened again before the delay was over
    timer.fire();
    EXPECT_TRUE(view.steps.empty());

    releaser.dialog_open(false);
    timer.fire();
    EXPECT_EQ(view.steps, Steps{"release"});

    // A dialog closed while the window is shown starts nothing.
    releaser.window_shown();
    releaser.dialog_open(true);
    releaser.dialog_open(false);
    EXPECT_FALSE(timer.pending());
}

TEST_F(ViewReleaserTest, ADueTimerThatCrossedADialogOpeningLetsNothingGo) {
    // The timer may have been queued just as the page said a dialog opened.
    releaser.window_hidden();
    releaser.dialog_open(true);
    timer.fire();
    EXPECT_TRUE(view.steps.empty());
}

TEST_F(ViewReleaserTest, APageLoadedAnewHasNoDialogOpen) {
    releaser.dialog_open(true);
    releaser.window_hidden();
    // The web process crashed and the page was loaded again, while hidden.
    releaser.page_loaded();
    EXPECT_TRUE(timer.pending());
    timer.fire();
    EXPECT_EQ(view.steps, Steps{"release"});
}

TEST(ViewReleaser, NeverLetsGoWithoutADelay) {
    CountingView view;
    HandTimer timer;
    ViewReleaser releaser(std::nullopt, view, timer);
    releaser.window_hidden();
    releaser.dialog_open(true);
    releaser.dialog_open(false);
    releaser.page_loaded();
    EXPECT_TRUE(timer.starts.empty());
    EXPECT_TRUE(view.steps.empty());
}

} // namespace
} // namespace morvenhalt

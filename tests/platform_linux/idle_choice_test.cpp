/*
 * Checks two choices without needing a desktop: which kind of session three environment values
 * mean, and which idle-time source a meter reads from. The first is a table run through
 * session_kind_from. The second drives one meter whose sources the test switches on and off
 * between readings, comparing its answers with the lines it reports; each step there starts from
 * the state the step before left.
 */
#include "idle_sources_linux.h"
#include "session_kind_linux.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

TEST(SessionKind, WaylandWinsOverAnXDisplayAndEmptyMeansUnset) {
    struct Case {
        const char* wayland_display;
        const char* session_type;
        const char* display;
        SessionKind expected;
    };
    // An empty string counts as unset and "tty" names neither kind, so the fifth case ends as
    // None.
    const Case cases[] = {
        {"wayland-0", nullptr, ":0", SessionKind::Wayland}, // XWayland's DISPLAY beside it
        {nullptr, "wayland", ":0", SessionKind::Wayland},
        {nullptr, "x11", nullptr, SessionKind::X11},
        {nullptr, nullptr, ":1", SessionKind::X11},
        {"", "tty", "", SessionKind::None},
        {nullptr, nullptr, nullptr, SessionKind::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(session_kind_from(c.wayland_display, c.session_type, c.display), c.expected)
            << (c.wayland_display ? c.wayland_display : "-") << " "
            << (c.session_type ? c.session_type : "-") << " " << (c.display ? c.display : "-");
    }
}

class Lines final : public Diagnostics {
  public:
    void line(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// The meter keeps to the source that answered and tries them all in order once it stops answering;
// each change is said once, and so is having none.
TEST(ChosenIdleMeter, FollowsWhichSourceAnswersAndSaysEachChangeOnce) {
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> second = 7;
    int first_asked = 0;
    const auto lines = std::make_shared<Lines>();
    // Both lambdas capture by reference, so assigning to first or second changes the next answer;
    // the comma counts the call before returning.
    const auto meter = makeChosenIdleMeter(
        {{"first", [&] { return ++first_asked, first; }}, {"second", [&] { return second; }}},
        lines, "Test");
    EXPECT_TRUE(meter->measurable());
    EXPECT_EQ(meter->idle_seconds(), 7);
    EXPECT_EQ(lines->lines, std::vector<std::string>{"Idle time: from second (Test session)"});

    // With both sources silent the reading falls to 0, and three calls add a single line.
    second.reset();
    EXPECT_EQ(meter->idle_seconds(), 0);
    EXPECT_EQ(meter->idle_seconds(), 0);
    EXPECT_FALSE(meter->measurable());
    ASSERT_EQ(lines->lines.size(), 2u);
    EXPECT_EQ(lines->lines[1], "Idle time: nothing answers on this Test session (tried first, "
                               "second); rules that wait for idleness cannot fire");

    // No source is in use at this point, so list order decides: 30 from first, not 5 from second.
    first = 30;
    second = 5;
    EXPECT_EQ(meter->idle_seconds(), 30);
    EXPECT_TRUE(meter->measurable());
    ASSERT_EQ(lines->lines.size(), 3u);
    EXPECT_EQ(lines->lines[2], "Idle time: from first (Test session)");

    // While the source in use answers, the others are not asked.
    const int asked = first_asked;
    second.reset();
    EXPECT_EQ(meter->idle_seconds(), 30);
    EXPECT_EQ(first_asked, asked + 1);
    EXPECT_EQ(lines->lines.size(), 3u);
}

} // namespace
} // namespace morvenhalt

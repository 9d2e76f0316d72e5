// Idle time through ext-idle-notify-v1 and display off through wlr-output-power-management,
// against the stand-in compositor on its private socket.

#include "idle_sources_linux.h"
#include "monitor_means_linux.h"
#include "stand_in_compositor.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

using test::CompositorOffers;
using test::StandInCompositor;

// Waits until the source reads at least that many seconds.
bool reads_at_least(WaylandIdleNotifications& source, std::int64_t seconds) {
    // Asks for at least, not exactly, since the count may pass a value between two polls. An empty
    // reading just means not yet.
    return test::wait_until([&] {
        const auto read = source.read();
        return read && *read >= seconds;
    });
}

TEST(CompositorIdleTime, GrowsWhileTheSeatIsIdleAndIsZeroOnceItIsActive) {
    StandInCompositor compositor(CompositorOffers{.seat = true, .idle_notifier = true});
    WaylandIdleNotifications source(compositor.socket_path());

    // 0 and not nullopt: connected, with a seat that has not gone idle. The request must already
    // have arrived when this first reading returns, as the next check does not wait.
    ASSERT_EQ(source.read(), std::optional<std::int64_t>(0));
    EXPECT_EQ(compositor.requests(), std::vector<std::string>{"get_idle_notification 1000"});

    // The second round shows that resumed clears the count and that the same notification can
    // report idleness again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first idleness" : "idle again after input");
        compositor.make_idle();
        // The compositor waited out the notification's second before it said idled.
        ASSERT_TRUE(reads_at_least(source, 1)) << "the source never counted the idled event";
        // The seat was made idle just once in this round, so reaching 2 shows that the reading
        // grows with time and is not a fixed 1 set by the event.
        ASSERT_TRUE(reads_at_least(source, 2)) << "the idle seconds never grew past 1";
        compositor.make_active();
        ASSERT_TRUE(test::wait_until([&] {
            return source.read() == std::optional<std::int64_t>(0);
        })) << "the idle seconds never went back to 0 after resumed";
    }
    EXPECT_EQ(compositor.requests().size(), 1u) << "one notification serves every reading";
}

// Where the compositor cannot answer, the source has nothing to say, and the meter that holds it
// goes on to the next source.
TEST(CompositorIdleTime, NothingWithoutTheNotifierOrASeatOrACompositor) {
    const test::TempDir nowhere;
    struct Case {
        const char* name;
        std::optional<CompositorOffers> offers;
    };
    const Case cases[] = {
        {"no idle notifier", CompositorOffers{.seat = true, .idle_notifier = false}},
        {"no seat", CompositorOffers{.seat = false, .idle_notifier = true}},
        {"no compositor", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared ahead of the source and outside the if, so the compositor outlives the source
        // connected to it and is gone before the next case.
        std::optional<StandInCompositor> compositor;
        if (c.offers) {
            compositor.emplace(*c.offers);
        }
        WaylandIdleNotifications source(compositor ? compositor->socket_path()
                                                   : nowhere / "wayland-none");
        EXPECT_EQ(source.read(), std::nullopt);
        // The second entry has a fixed 42, so that number proves the meter passed over a source
        // that gave nullopt rather than taking it for 0 seconds.
        const auto meter = makeChosenIdleMeter(
            {{"the compositor", [&] { return source.read(); }}, {"the next", [] { return 42; }}},
            nullptr, "Test");
        EXPECT_EQ(meter->idle_seconds(), 42);
        if (compositor) {
            EXPECT_TRUE(compositor->requests().empty()) << "no notification without both globals";
        }
    }
}

// The last known reading must not outlive the connection, neither the 0 of an active seat nor a
// count that would otherwise go on growing.
TEST(CompositorIdleTime, NothingOnceTheCompositorIsGoneWhetherIdleOrNot) {
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "gone while idle" : "gone while active");
        StandInCompositor compositor(CompositorOffers{});
        WaylandIdleNotifications source(compositor.socket_path());
        ASSERT_EQ(source.read(), std::optional<std::int64_t>(0));
        if (idle) {
            compositor.make_idle();
            // Makes sure that idleness has been counted before the compositor goes; otherwise this
            // case could just repeat the active one.
            ASSERT_TRUE(reads_at_least(source, 1)) << "the source never counted the idled event";
        }
        compositor.go_away();
        EXPECT_TRUE(test::wait_until([&] { return source.read() == std::nullopt; }))
            << "the source never noticed that the compositor had gone";
        // And it stays quiet: the next attempt waits out the pause, and none listens anyway.
        EXPECT_EQ(source.read(), std::nullopt);
    }
}

TEST(CompositorDisplayOff, SwitchesEveryOutputOffOrSaysWhyNot) {
    const test::TempDir nowhere;
    struct Case {
        const char* name;
        std::optional<CompositorOffers> offers;
        std::set<std::size_t> refusing;
        std::optional<std::string> error;
        std::vector<std::string> modes_after;
    };
    // Offers no idle notifier, so the exact request list compared below has only the power
    // requests, without the activity notification the next test waits for.
    const CompositorOffers two_outputs{.idle_notifier = false, .outputs = 2, .output_power = true};
    const Case cases[] = {
        {"two outputs", two_outputs, {}, std::nullopt, {"off", "off"}},
        {"the second output refuses",
         two_outputs,
         {1},
         "the compositor refused to switch 1 of 2 outputs off (wlr-output-power-management)",
         {"off", "on"}},
        {"no power manager",
         CompositorOffers{.outputs = 1, .output_power = false},
         {},
         "the compositor offers no wlr-output-power-management",
         {"on"}},
        {"no outputs",
         CompositorOffers{.outputs = 0, .output_power = true},
         {},
         "the compositor has no outputs to switch off",
         {}},
        {"no compositor",
         std::nullopt,
         {},
         "no Wayland compositor to ask for wlr-output-power-management",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<StandInCompositor> compositor;
        if (c.offers) {
            compositor.emplace(*c.offers);
            compositor->refuse_power_modes_on(c.refusing);
        }
        WlrOutputPower power(compositor ? compositor->socket_path() : nowhere / "wayland-none");
        EXPECT_EQ(power.turn_off(), c.error);
        if (!compositor) {
            continue;
        }
        // A refusal undoes nothing: with output 1 refusing, output 0 stays off and the modes read
        // off, on.
        EXPECT_EQ(compositor->output_modes(), c.modes_after);
        if (c.offers->output_power) {
            // Each output asked for, then each set off: the requests of one batch, in order.
            std::vector<std::string> expected;
            // For two outputs this gives get_output_power 0, set_mode 0 off, get_output_power 1,
            // set_mode 1 off. A refused set_mode is listed too, and no outputs means an empty
            // list.
            for (std::size_t i = 0; i < c.offers->outputs; ++i) {
                expected.push_back("get_output_power " + std::to_string(i));
                expected.push_back("set_mode " + std::to_string(i) + " off");
            }
            EXPECT_EQ(compositor->requests(), expected);
        } else {
            EXPECT_TRUE(compositor->requests().empty());
        }
    }
}

// wlroots compositors leave outputs off until a client switches them on: the seat's next
// activity does.
TEST(CompositorDisplayOff, SwitchesTheOutputsOnAgainAtTheSeatsNextActivity) {
    StandInCompositor compositor(
        CompositorOffers{.seat = true, .idle_notifier = true, .outputs = 2, .output_power = true});
    WlrOutputPower power(compositor.socket_path());
    ASSERT_EQ(power.turn_off(), std::nullopt);
    // Must come before the seat changes state: idled and resumed reach only a notification that
    // already exists, and without one the outputs would stay off.
    ASSERT_TRUE(compositor.wait_for_request("get_idle_notification 0"))
        << "no activity notification was asked for; requests: "
        << testing::PrintToString(compositor.requests());
    EXPECT_EQ(compositor.output_modes(), (std::vector<std::string>{"off", "off"}));

    // Resumed is sent only after idled, so the seat has to go idle first for its activity to be
    // reported.
    compositor.make_idle();
    compositor.make_active();
    EXPECT_TRUE(test::wait_until([&] {
        return compositor.output_modes() == std::vector<std::string>{"on", "on"};
    })) << "the outputs were never switched on again; modes: "
        << testing::PrintToString(compositor.output_modes());

    // A second request works the same, on a connection of its own.
    ASSERT_EQ(power.turn_off(), std::nullopt);
    EXPECT_EQ(compositor.output_modes(), (std::vector<std::string>{"off", "off"}));
}

// The probe runs the platform layer as the program does: a Wayland session by its variables,
// with no session bus, so the desktops' services fail and the compositor's protocols answer.
TEST(CompositorWiring, TheSessionsMeansReachTheCompositor) {
    StandInCompositor compositor(
        CompositorOffers{.seat = true, .idle_notifier = true, .outputs = 1, .output_power = true});
    std::vector<std::string> environment;
    for (const std::string& entry : test::our_environment()) {
        // DISPLAY=:0 gives DISPLAY; whole names are compared, so a longer name with the same start
        // is kept.
        const std::string name = entry.substr(0, entry.find('='));
        // These go before the replacements are added, as a name listed twice would leave it
        // unclear which value counts. DISPLAY and XDG_SESSION_TYPE are not set again, so the probe
        // is pointed at no X display.
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "XDG_SESSION_TYPE" &&
            name != "XDG_RUNTIME_DIR" && name != "DBUS_SESSION_BUS_ADDRESS") {
            environment.push_back(entry);
        }
    }
    // WAYLAND_DISPLAY is a socket name looked up in XDG_RUNTIME_DIR, so the private compositor is
    // reached only with both.
    environment.push_back("XDG_RUNTIME_DIR=" + compositor.runtime_dir());
    environment.push_back("WAYLAND_DISPLAY=" + StandInCompositor::socket_name());
    // A dead address rather than none: with the variable missing, a bus library may go looking for
    // a default bus.
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/morvenhalt-no-bus");

    const auto idle = test::run_with_environment(PROBE_PATH, {"idle-meter"}, environment);
    EXPECT_EQ(idle.exit_code, 0);
    // Nothing made the seat idle, so the readings stay at 0.
    EXPECT_EQ(idle.output, "measurable yes\n0\n0\n0\n");
    const auto off = test::run_with_environment(PROBE_PATH, {"monitor-off"}, environment);
    EXPECT_EQ(off.exit_code, 0);
    EXPECT_EQ(off.output, "off\n");
    EXPECT_EQ(compositor.output_modes(), std::vector<std::string>{"off"});
    // The 1000 belongs to the idle-meter run; the activity notification asked for when switching
    // off has 0.
    EXPECT_TRUE(compositor.wait_for_request("get_idle_notification 1000"));
}

} // namespace
} // namespace morvenhalt

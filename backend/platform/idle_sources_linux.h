#pragma once

// The means of measuring idle time on Linux, one file each. Each gives whole seconds since the
// last input, or nullopt when it cannot answer here.

#include "ports.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvenhalt {

// The X server's screen-saver extension (X11 sessions).
std::optional<std::int64_t> x11_idle_seconds();
// GNOME's org.gnome.Mutter.IdleMonitor on the session bus.
std::optional<std::int64_t> mutter_idle_seconds();
// org.freedesktop.ScreenSaver.GetSessionIdleTime, which KDE's screen locker answers.
std::optional<std::int64_t> screensaver_idle_seconds();

struct IdleSource {
    std::string name;
    std::function<std::optional<std::int64_t>()> read;
};

// The sources to try in this kind of session, best first.
std::vector<IdleSource> idle_sources_for_this_session();

// An idle meter that asks the source that answered last, and when it stops answering tries them
// all again in order. Which one it uses, and that none answers, go to diagnostics once per change.
std::shared_ptr<IdleMeter> makeChosenIdleMeter(std::vector<IdleSource> sources,
                                               std::shared_ptr<Diagnostics> diagnostics,
                                               std::string session_name);

} // namespace morvenhalt

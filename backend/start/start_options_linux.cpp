#include "start_options.h"

#include "warning_notifier_linux.h"
#include <array>
#include <cstddef>
#include <cstdlib>
#include <unistd.h>

namespace morvenhalt {

StartOptions platform_start_options() {
    StartOptions start;
    start.mode = StartMode::Window;
    start.tray = TrayIcon::Shown;
    start.browser.stop_on_signals = StopOnSignals::Yes;
    return start;
}

TrayIcon browser_mode_tray() {
    // The tray's indicator lives on the GTK main loop, which only the native window runs.
    return TrayIcon::Hidden;
}

std::string_view tray_icon_file() {
    return "logo-64.png";
}

// Both builds share this signature; the Windows one keeps the tray and the callback, this one needs
// neither.
// NOLINTBEGIN(performance-unnecessary-value-param)
std::shared_ptr<WarningNotifier> system_warning_notifier(std::shared_ptr<TrayFacility>,
                                                         std::function<void()>) {
    // NOLINTEND(performance-unnecessary-value-param)
    // The notification carries the two answers itself; a session without a notification
    // service simply shows none.
    return makeDesktopWarningNotifier();
}

void clear_inspector_environment(Automation automation) {
    if (automation == Automation::On) {
        return;
    }
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

bool set_web_engine_defaults() {
    // JavaScriptCore without its JIT: the page is a small form that polls once a second, and the
    // interpreter alone keeps the web process about 15 MB smaller.
    setenv("JSC_useJIT", "0", 0);
    // Each page call has WebKit release a JavaScript context of its own, which tells
    // JavaScriptCore that memory was abandoned, and its collection timer counts that as garbage
    // waiting. With the once-a-second tick the timer fired every two or three seconds, each time a
    // full collection of the page's whole heap for the few kilobytes the tick allocates. Without
    // the timer the heap is still collected once the page has allocated enough to be worth it.
    setenv("JSC_percentCPUPerMBForEdenTimer", "0", 0);
    // JavaScriptCore lets the page's heap take 32 MB of new objects before its first collection,
    // a size meant for large web applications. The page loads with a few megabytes and keeps
    // about three, so its start-up garbage stayed in half-empty blocks for the page's life. From
    // 4 MB on, collections come while the page loads and its heap is about 2 MB smaller; the
    // once-a-second tick allocates a few kilobytes, so it is collected no more often than before.
    setenv("JSC_largeHeapSize", "4194304", 0);
    // WebKit's own allocator keeps a scavenger thread in each process that wakes several times a
    // second for as long as anything allocates, and walks every thread's cache each time; the
    // once-a-second tick and redraw never let it rest. With this variable set (to any value),
    // WebKit allocates with the C library's malloc instead, which rests between ticks and held no
    // more memory here. Each process reads it at WebKit's first allocation, which in this one is
    // made as WebKit's library loads. It also drops WebKit's hardening of its heap against an
    // exploited page, which guards nothing here: the view shows the program's own page and
    // navigates nowhere else.
    const bool allocator_unset = std::getenv("Malloc") == nullptr;
    setenv("Malloc", "1", 0);
    return allocator_unset;
}

void start_again(char** argv) {
    // The file itself, not /proc/self/exe: the kernel names the new process after the file it
    // was started from, and the user's process list and killall know it as morvenhalt.
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size() - 1) {
        return;
    }
    execv(path.data(), argv);
}

} // namespace morvenhalt

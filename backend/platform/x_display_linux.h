#pragma once

// The one connection to the X display that the idle meter and the display switch share. It is
// opened at the first use and kept for the life of the process: the idle time is asked for at
// every pass of the rule checker, and a connection per question would cost a round of
// handshakes each time. Where no X display can be reached (no DISPLAY, Wayland without X, a
// headless machine) there is none, for good.

#include <mutex>
#include <utility>

// Xlib's own name for its connection type, declared here so this header needs no Xlib header.
struct _XDisplay; // NOLINT(bugprone-reserved-identifier)

namespace morvenhalt {

// Holds the lock of the shared connection while it lives: Xlib calls on one connection must not
// overlap.
class XDisplayLease {
  public:
    XDisplayLease(std::unique_lock<std::mutex> lock, _XDisplay* display)
        : m_lock(std::move(lock)), m_display(display) {}
    // nullptr when there is no X display.
    _XDisplay* display() const { return m_display; }

  private:
    std::unique_lock<std::mutex> m_lock;
    _XDisplay* m_display;
};

XDisplayLease lease_x_display();

} // namespace morvenhalt

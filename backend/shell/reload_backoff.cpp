#include "reload_backoff.h"

#include <algorithm>

namespace morvenhalt {
namespace {

using namespace std::chrono_literals;

constexpr auto kCrashesComeAgainWithin = 60s;
constexpr std::chrono::milliseconds kFirstWait = 1s;
constexpr std::chrono::milliseconds kLongestWait = 60s;

} // namespace

std::chrono::milliseconds ReloadBackoff::after_crash(Clock::time_point now) {
    // Counted from the reload, not from the crash: a page that crashed again as soon as it was
    // loaded after a long wait still keeps crashing.
    if (m_last_crash && now - (*m_last_crash + m_wait) < kCrashesComeAgainWithin) {
        m_wait = m_wait == 0ms ? kFirstWait : std::min(m_wait * 2, kLongestWait);
    } else {
        m_wait = 0ms;
    }
    m_last_crash = now;
    return m_wait;
}

} // namespace morvenhalt

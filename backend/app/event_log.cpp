/*
 * Appends to, reads and empties the in-memory log, calling saveLog after each change under the
 * same write lock.
 */
#include "app.h"

#include <mutex>
#include <shared_mutex>

namespace morvenhalt {

namespace {
constexpr std::size_t kLogsShownToPage = 50;
}

void App::addLogEntry(const std::string& message, const std::string& level) {
    assertWriteLockHeld();
    log.push_back(LogEntry{m_ports.clock->now(), message, level});
    saveLog();
}

std::vector<LogEntry> App::GetLogs() {
    std::shared_lock guard(mu);
    // The size check keeps the unsigned subtraction from wrapping: 120 entries give 70, 30 give 0.
    const std::size_t first = log.size() > kLogsShownToPage ? log.size() - kLogsShownToPage : 0;
    return std::vector<LogEntry>(log.begin() + static_cast<std::ptrdiff_t>(first), log.end());
}

void App::ClearLogs() {
    std::unique_lock guard(mu);
    log.clear();
    saveLog();
}

} // namespace morvenhalt

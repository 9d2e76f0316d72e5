/*
 * Writes diagnostic lines to standard error, each headed by the date and time at the clock's own
 * offset. The prefix is worked out before the lock is taken; printing and flushing happen under
 * it, so lines from several threads do not mix.
 */
#include "production_ports.h"

#include <cstdio>
#include <mutex>

namespace morvenhalt {
namespace {

class StderrDiagnostics final : public Diagnostics {
  public:
    explicit StderrDiagnostics(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) {}

    void line(const std::string& text) override {
        const Time now = m_clock->now();
        const std::int64_t local = now.unix_seconds + now.offset_seconds;
        std::int64_t days = local / 86400;
        std::int64_t rest = local % 86400;
        // Division rounds toward zero, so times before 1970 need a step back: a local time of -1
        // gives day 0 and rest -1, corrected to day -1 and 86399, which is 23:59:59.
        if (rest < 0) {
            rest += 86400;
            --days;
        }
        const CivilDate date = civil_from_days(days);
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "%04lld/%02u/%02u %02d:%02d:%02d ",
                      static_cast<long long>(date.year), date.month, date.day,
                      static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
                      static_cast<int>(rest % 60));
        std::lock_guard guard(m_mutex);
        std::fprintf(stderr, "%s%s\n", prefix, text.c_str());
        std::fflush(stderr);
    }

  private:
    std::shared_ptr<Clock> m_clock;
    std::mutex m_mutex;
};

} // namespace

std::shared_ptr<Diagnostics> makeStderrDiagnostics(std::shared_ptr<Clock> clock) {
    return std::make_shared<StderrDiagnostics>(std::move(clock));
}

} // namespace morvenhalt

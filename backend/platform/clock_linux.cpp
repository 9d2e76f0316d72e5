#include "production_ports.h"

#include <ctime>
#include <thread>

namespace morvenhalt {
namespace {

std::int64_t read_ns(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

class SystemClock final : public Clock {
  public:
    Time now() override {
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        // Taken right after the wall reading, so both describe the same instant.
        const std::int64_t monotonic = monotonic_ns();
        tm local{};
        const time_t seconds = wall.tv_sec;
        localtime_r(&seconds, &local);
        Time time;
        time.unix_seconds = wall.tv_sec;
        time.nanoseconds = static_cast<std::int32_t>(wall.tv_nsec);
        time.offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
        time.monotonic_ns = monotonic;
        return time;
    }

    // CLOCK_BOOTTIME keeps counting while the machine sleeps, unlike CLOCK_MONOTONIC: a countdown
    // is a promise about real time.
    std::int64_t monotonic_ns() override { return read_ns(CLOCK_BOOTTIME); }

    void sleep_for(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

} // namespace

std::shared_ptr<Clock> makeSystemClock() {
    return std::make_shared<SystemClock>();
}

} // namespace morvenhalt

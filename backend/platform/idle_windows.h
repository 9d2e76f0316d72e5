#pragma once

// The arithmetic of the idle time, apart from the calls that feed it, so both builds test it.

#include <cstdint>

namespace morvenhalt {

// Whole seconds between the tick count of the last input and the tick count now. Both are the
// 32-bit millisecond counter that wraps every 49.7 days; unsigned subtraction keeps the
// difference right across a wrap.
constexpr std::int64_t idle_seconds_between_ticks(std::uint32_t last_input_tick,
                                                  std::uint32_t now_tick) {
    const std::uint32_t elapsed = now_tick - last_input_tick;
    return static_cast<std::int64_t>(elapsed / 1000u);
}

} // namespace morvenhalt

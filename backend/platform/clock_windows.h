#pragma once

// Parts of the Windows clock that tests look at directly.

#include <cstdint>

namespace morvenhalt {

// The local offset from UTC, in seconds, that the current time zone has at the given instant
// (seconds since 1970-01-01T00:00:00Z); 0 when Windows cannot convert it.
std::int32_t local_offset_seconds_at(std::int64_t unix_seconds);

} // namespace morvenhalt

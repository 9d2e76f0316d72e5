#pragma once

// The arithmetic both OSes' load readers share: a busy share from two readings of cumulative
// processor times, and a transfer rate from two readings of per-interface byte counters.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace morvenhalt {

// Cumulative processor time of all cores, in whatever unit the OS counts.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

// The busy share between two readings in per cent; nullopt when no time was counted between
// them (two readings within one clock tick) or the counters went backwards.
inline std::optional<double> busy_percent_between(const CpuTimes& before, const CpuTimes& after) {
    if (after.total <= before.total || after.busy < before.busy) {
        return std::nullopt;
    }
    const double busy = static_cast<double>(after.busy - before.busy);
    const double total = static_cast<double>(after.total - before.total);
    const double percent = busy / total * 100.0;
    return percent > 100.0 ? 100.0 : percent;
}

// Bytes received plus sent so far, per interface.
using InterfaceBytes = std::map<std::string, std::uint64_t>;

// The bytes moved between two readings, summed over the interfaces present in both. An interface
// that came or went, or whose counter went back (it was reset), adds nothing rather than a huge
// or negative jump.
inline std::uint64_t bytes_moved_between(const InterfaceBytes& before,
                                         const InterfaceBytes& after) {
    std::uint64_t moved = 0;
    for (const auto& [name, bytes] : after) {
        const auto earlier = before.find(name);
        if (earlier != before.end() && bytes >= earlier->second) {
            moved += bytes - earlier->second;
        }
    }
    return moved;
}

// Kilobytes (of 1024 bytes) per second; nullopt when no time passed.
inline std::optional<double> kilobytes_per_second(std::uint64_t bytes, std::int64_t elapsed_ns) {
    if (elapsed_ns <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(bytes) / 1024.0 / (static_cast<double>(elapsed_ns) / 1e9);
}

} // namespace morvenhalt

#pragma once

// The machine's load read from the kernel's text files under /proc.

#include "load_rates.h"
#include "ports.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvenhalt {

// The first "cpu" line of /proc/stat: busy is everything but idle and iowait; guest time is
// already inside user and nice, so it is not counted twice.
std::optional<CpuTimes> parse_proc_stat(const std::string& text);
// (MemTotal - MemAvailable) / MemTotal of /proc/meminfo, in per cent.
std::optional<double> parse_meminfo_used_percent(const std::string& text);
// Received plus sent bytes of every interface in /proc/net/dev but loopback.
std::optional<InterfaceBytes> parse_net_dev(const std::string& text);

// Reads proc_root + "/stat", "/meminfo" and "/net/dev"; now_ns is a monotonic clock for the
// network rate. Tests point it at files of their own.
std::shared_ptr<MachineLoad> makeProcMachineLoad(std::string proc_root,
                                                 std::function<std::int64_t()> now_ns);

} // namespace morvenhalt

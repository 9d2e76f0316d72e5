#include "load_rates.h"
#include "production_ports.h"

// The interface table of Vista and later is declared only once winsock's IP definitions are,
// and winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <windows.h>

#include <iphlpapi.h>

#include <chrono>
#include <mutex>

namespace morvenhalt {

namespace {

std::uint64_t ticks_of(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::optional<CpuTimes> read_cpu_times() {
    FILETIME idle{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) {
        return std::nullopt;
    }
    // Kernel time includes the idle time.
    const std::uint64_t total = ticks_of(kernel) + ticks_of(user);
    const std::uint64_t idle_ticks = ticks_of(idle);
    if (idle_ticks > total) {
        return std::nullopt;
    }
    return CpuTimes{total - idle_ticks, total};
}

std::optional<double> read_memory_percent() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0 ||
        status.ullAvailPhys > status.ullTotalPhys) {
        return std::nullopt;
    }
    // dwMemoryLoad is rounded to a whole per cent; the byte counts are not.
    return static_cast<double>(status.ullTotalPhys - status.ullAvailPhys) /
           static_cast<double>(status.ullTotalPhys) * 100.0;
}

std::optional<InterfaceBytes> read_interface_bytes() {
    MIB_IF_TABLE2* table = nullptr;
    if (GetIfTable2(&table) != NO_ERROR || table == nullptr) {
        return std::nullopt;
    }
    InterfaceBytes interfaces;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2& row = table->Table[i];
        // A filter interface (a packet filter, QoS, a virtual switch's layer) counts again the
        // traffic of the interface it sits on.
        if (row.Type == IF_TYPE_SOFTWARE_LOOPBACK ||
            row.InterfaceAndOperStatusFlags.FilterInterface) {
            continue;
        }
        interfaces[std::to_string(row.InterfaceLuid.Value)] = row.InOctets + row.OutOctets;
    }
    FreeMibTable(table);
    return interfaces;
}

std::int64_t monotonic_ns() {
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
}

class WindowsMachineLoad final : public MachineLoad {
  public:
    LoadFigures read() override {
        const std::lock_guard lock(m_mutex);
        LoadFigures figures;
        const auto cpu = read_cpu_times();
        if (cpu && m_cpu) {
            figures.cpu_percent = busy_percent_between(*m_cpu, *cpu);
        }
        // Within one tick of the system's clock nothing was counted: keep the earlier start.
        if (!cpu || !m_cpu || cpu->total != m_cpu->total) {
            m_cpu = cpu;
        }
        figures.memory_percent = read_memory_percent();
        const auto network = read_interface_bytes();
        const std::int64_t at = monotonic_ns();
        if (network && m_network) {
            figures.network_kbps =
                kilobytes_per_second(bytes_moved_between(*m_network, *network), at - m_network_at);
        }
        m_network = network;
        m_network_at = at;
        return figures;
    }

  private:
    std::mutex m_mutex;
    std::optional<CpuTimes> m_cpu;
    std::optional<InterfaceBytes> m_network;
    std::int64_t m_network_at = 0;
};

} // namespace

std::shared_ptr<MachineLoad> makeSystemMachineLoad() {
    return std::make_shared<WindowsMachineLoad>();
}

} // namespace morvenhalt

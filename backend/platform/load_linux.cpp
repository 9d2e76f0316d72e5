/*
 * Turns the kernel's load text files into processor, memory and network figures. The parsers work
 * on plain strings and keep nothing between calls; the reader feeds them file contents and
 * remembers the previous counters. Memory comes from a single reading, but processor and network
 * counters are cumulative, so their figures cover the time since the last stored reading and are
 * empty on the first one. One mutex guards that remembered state, and a source that cannot be read
 * leaves only its own figure empty.
 */
#include "load_linux.h"
#include "production_ports.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace morvenhalt {

namespace {

// Empty optional when the file cannot be opened; a file that opens but holds nothing gives an
// empty string, which the parsers then reject or find no values in.
std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::optional<CpuTimes> parse_proc_stat(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string label;
        fields >> label;
        // The whole word must match, so the per-core lines "cpu0", "cpu1" and so on are passed
        // over.
        if (label != "cpu") {
            continue;
        }
        // user nice system idle iowait irq softirq steal [guest guest_nice]
        std::vector<std::uint64_t> values;
        std::uint64_t value = 0;
        // Stopping at eight values leaves the guest columns unread. A line with fewer columns is
        // accepted as long as it reaches idle, the fourth.
        while (values.size() < 8 && fields >> value) {
            values.push_back(value);
        }
        if (values.size() < 4) {
            return std::nullopt;
        }
        CpuTimes times;
        for (std::size_t i = 0; i < values.size(); ++i) {
            times.total += values[i];
            // Positions 3 and 4 are idle and iowait. For "cpu 100 0 50 800 50 0 0 0" total is 1000
            // and busy is 150.
            if (i != 3 && i != 4) {
                times.busy += values[i];
            }
        }
        return times;
    }
    return std::nullopt;
}

std::optional<double> parse_meminfo_used_percent(const std::string& text) {
    std::optional<double> total;
    std::optional<double> available;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        double kilobytes = 0;
        if (!(fields >> key >> kilobytes)) {
            continue;
        }
        if (key == "MemTotal:") {
            total = kilobytes;
        } else if (key == "MemAvailable:") {
            available = kilobytes;
        }
    }
    // A zero total would divide by zero, and more available than total would give a negative
    // share. With 16000 total and 4000 available the result is 75; the unit cancels out.
    if (!total || !available || *total <= 0 || *available > *total) {
        return std::nullopt;
    }
    return (*total - *available) / *total * 100.0;
}

std::optional<InterfaceBytes> parse_net_dev(const std::string& text) {
    // The file opens with two header lines, which have "|" where a row has "name:".
    if (text.find('|') == std::string::npos) {
        // Without the header the text is a failed reading, while a header with no rows gives an
        // empty map.
        return std::nullopt;
    }
    InterfaceBytes interfaces;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        if (line.find('|') != std::string::npos) {
            continue;
        }
        // Names are padded on the left for alignment. The colon was found, so this search stops
        // there at the latest.
        const auto first = line.find_first_not_of(' ');
        const std::string name = line.substr(first, colon - first);
        // Receive: bytes packets errs drop fifo frame compressed multicast; then transmit bytes.
        std::istringstream fields(line.substr(colon + 1));
        std::uint64_t values[9] = {};
        for (auto& value : values) {
            if (!(fields >> value)) {
                // One short row discards the whole reading, not just that interface.
                return std::nullopt;
            }
        }
        if (name != "lo") {
            interfaces[name] = values[0] + values[8];
        }
    }
    return interfaces;
}

namespace {

class ProcMachineLoad final : public MachineLoad {
  public:
    ProcMachineLoad(std::string proc_root, std::function<std::int64_t()> now_ns)
        : m_root(std::move(proc_root)), m_now_ns(std::move(now_ns)) {}

    LoadFigures read() override {
        const std::lock_guard lock(m_mutex);
        LoadFigures figures;
        figures.cpu_percent = read_cpu();
        if (const auto text = read_text(m_root + "/meminfo")) {
            figures.memory_percent = parse_meminfo_used_percent(*text);
        }
        figures.network_kbps = read_network();
        return figures;
    }

  private:
    std::optional<double> read_cpu() {
        const auto text = read_text(m_root + "/stat");
        const auto now = text ? parse_proc_stat(*text) : std::nullopt;
        if (!now) {
            // Forgetting the start means the next good reading only sets a new one, and a
            // percentage returns with the reading after that.
            m_cpu.reset();
            return std::nullopt;
        }
        std::optional<double> percent;
        if (m_cpu) {
            percent = busy_percent_between(*m_cpu, *now);
            // Within one clock tick nothing was counted: keep the earlier reading as the start so
            // the next one covers the whole time.
            if (!percent && now->total == m_cpu->total) {
                return std::nullopt;
            }
        }
        // Reached also when the counters went backwards: no figure this time, but measuring
        // restarts from the new values.
        m_cpu = now;
        return percent;
    }

    std::optional<double> read_network() {
        const auto text = read_text(m_root + "/net/dev");
        const auto now = text ? parse_net_dev(*text) : std::nullopt;
        const std::int64_t at = m_now_ns();
        if (!now) {
            m_network.reset();
            return std::nullopt;
        }
        std::optional<double> rate;
        if (m_network) {
            // The rate is empty only when the clock has not advanced; the earlier start then stays
            // in place. For example, 2048 bytes over 2000000000 ns give 1.0.
            rate = kilobytes_per_second(bytes_moved_between(*m_network, *now), at - m_network_at);
            if (!rate) {
                return std::nullopt;
            }
        }
        m_network = now;
        m_network_at = at;
        return rate;
    }

    const std::string m_root;
    const std::function<std::int64_t()> m_now_ns;
    std::mutex m_mutex;
    std::optional<CpuTimes> m_cpu;
    std::optional<InterfaceBytes> m_network;
    // Clock value belonging to m_network, replaced together with it and meaningless while that is
    // empty.
    std::int64_t m_network_at = 0;
};

} // namespace

std::shared_ptr<MachineLoad> makeProcMachineLoad(std::string proc_root,
                                                 std::function<std::int64_t()> now_ns) {
    return std::make_shared<ProcMachineLoad>(std::move(proc_root), std::move(now_ns));
}

std::shared_ptr<MachineLoad> makeSystemMachineLoad() {
    return makeProcMachineLoad("/proc", [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    });
}

} // namespace morvenhalt

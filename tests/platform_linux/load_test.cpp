/*
 * Checks the machine's load figures from the bottom up. Literal /proc text goes through the
 * parsers first, then counter pairs through the rate arithmetic, then a whole reader runs over a
 * folder and clock the test controls, and at last the real machine is read. Processor and network
 * figures are differences between two readings, so those tests read once to set a start and again
 * for a figure. Memory needs one reading only. A figure that cannot be worked out is an empty
 * optional, which the tests keep apart from a true zero.
 */
#include "load_linux.h"
#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace morvenhalt {
namespace {

const char* const kNetDevHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";

// Eight receive fields come before the eight transmit ones, so sent is the ninth number. The
// packet counts 10 and 12 are not zero, so a parser that takes a wrong column gives a wrong sum.
std::string net_dev_row(const std::string& name, std::uint64_t received, std::uint64_t sent) {
    return "  " + name + ": " + std::to_string(received) + " 10 0 0 0 0 0 0 " +
           std::to_string(sent) + " 12 0 0 0 0 0 0\n";
}

TEST(ProcParsing, CpuLineCountsIdleAndIowaitAsNotBusyAndGuestOnce) {
    const auto times = parse_proc_stat("cpu  100 20 30 400 50 6 4 10 70 5\n"
                                       "cpu0 50 10 15 200 25 3 2 5 35 2\n"
                                       "intr 12345\n");
    ASSERT_TRUE(times);
    // Busy is 170 of 620 ticks. Idle 400 and iowait 50 count only in the total; guest 70 and 5 are
    // left out of both sums, because the kernel already includes them in the first two fields.
    EXPECT_EQ(times->busy, 100u + 20 + 30 + 6 + 4 + 10);
    EXPECT_EQ(times->total, 100u + 20 + 30 + 400 + 50 + 6 + 4 + 10);

    // An old kernel writes only four fields.
    const auto short_line = parse_proc_stat("cpu 1 2 3 4\n");
    ASSERT_TRUE(short_line);
    EXPECT_EQ(short_line->busy, 6u);
    EXPECT_EQ(short_line->total, 10u);

    // A core's own line does not stand in for the summary line, and too few fields or words for
    // numbers give no result instead of zeros.
    for (const char* bad : {"", "cpu0 1 2 3 4\n", "cpu 1 2\n", "cpu x y z w\n"}) {
        EXPECT_FALSE(parse_proc_stat(bad)) << bad;
    }
}

TEST(ProcParsing, MemoryInUseIsTotalLessAvailable) {
    const auto used = parse_meminfo_used_percent("MemTotal:        8000 kB\n"
                                                 "MemFree:          500 kB\n"
                                                 "MemAvailable:    2000 kB\n");
    ASSERT_TRUE(used);
    // (8000 - 2000) / 8000 is 75 %. Working from MemFree would give 93.75 %, counting memory the
    // kernel can reclaim as used.
    EXPECT_DOUBLE_EQ(*used, 75.0);
    // Without MemAvailable (kernels before 3.14) or with nonsense there is no figure.
    for (const char* bad :
         {"MemTotal: 8000 kB\nMemFree: 500 kB\n", "MemAvailable: 10 kB\n",
          "MemTotal: 0 kB\nMemAvailable: 0 kB\n", "MemTotal: 10 kB\nMemAvailable: 20 kB\n"}) {
        EXPECT_FALSE(parse_meminfo_used_percent(bad)) << bad;
    }
}

TEST(ProcParsing, NetworkSumsBothDirectionsOfEveryInterfaceButLoopback) {
    const auto interfaces =
        parse_net_dev(std::string(kNetDevHeader) + net_dev_row("lo", 900, 900) +
                      net_dev_row("eth0", 1000, 24) + net_dev_row("wlp2s0", 5, 7));
    ASSERT_TRUE(interfaces);
    EXPECT_EQ(*interfaces, (InterfaceBytes{{"eth0", 1024}, {"wlp2s0", 12}}));

    // No interface but loopback is a quiet machine, not a missing figure.
    const auto only_loopback = parse_net_dev(std::string(kNetDevHeader) + net_dev_row("lo", 1, 1));
    ASSERT_TRUE(only_loopback);
    EXPECT_TRUE(only_loopback->empty());

    // Text without the header is a failed read, unlike the empty map above, and one row cut short
    // voids the whole result.
    EXPECT_FALSE(parse_net_dev(""));
    EXPECT_FALSE(parse_net_dev(std::string(kNetDevHeader) + "  eth0: 1 2 3\n"));
}

TEST(LoadRates, ByteCountersThatComeGoOrResetAddNothing) {
    const InterfaceBytes before{{"eth0", 1000}, {"usb0", 500}, {"wg0", 9000}};
    // A plain difference for wg0 would be 10 - 9000, below zero, and tun0's count may have built
    // up before the interval began, so neither can be charged to it.
    const InterfaceBytes after{{"eth0", 3048}, {"wg0", 10}, {"tun0", 777777}};
    // eth0 moved 2048; usb0 went away, wg0 was reset and tun0 is new.
    EXPECT_EQ(bytes_moved_between(before, after), 2048u);
    // 2048 bytes in two seconds are 1024 bytes a second, which is one kilobyte here. With no time
    // elapsed there is no rate, so the division is never made.
    EXPECT_EQ(kilobytes_per_second(2048, 2'000'000'000), 1.0);
    EXPECT_FALSE(kilobytes_per_second(2048, 0));
}

// A /proc of the test's own, so each reading's figures are known exactly.
class FakeProc {
  public:
    // The net folder has to exist before write() can put net/dev in it.
    FakeProc() { ::mkdir((m_dir / "net").c_str(), 0755); }
    void write(const std::string& stat, const std::string& meminfo, const std::string& net_dev) {
        test::write_file(m_dir / "stat", stat);
        test::write_file(m_dir / "meminfo", meminfo);
        test::write_file(m_dir / "net/dev", net_dev);
    }
    const std::string& root() const { return m_dir.path(); }

  private:
    test::TempDir m_dir;
};

TEST(ProcMachineLoad, RatesComeFromTheDifferenceToThePreviousReading) {
    FakeProc proc;
    std::int64_t now_ns = 5'000'000'000;
    // The clock lambda reads now_ns by reference, so the test moves time on by adding to it and
    // never has to sleep.
    const auto load = makeProcMachineLoad(proc.root(), [&] { return now_ns; });
    const std::string meminfo = "MemTotal: 1000 kB\nMemAvailable: 400 kB\n";

    // The starting point for the differences: 100 busy ticks of 200, and no bytes moved.
    proc.write("cpu 100 0 0 100 0 0 0 0\n", meminfo,
               std::string(kNetDevHeader) + net_dev_row("eth0", 0, 0));
    LoadFigures first = load->read();
    EXPECT_FALSE(first.cpu_percent) << "no earlier reading to compare with";
    EXPECT_FALSE(first.network_kbps) << "no earlier reading to compare with";
    ASSERT_TRUE(first.memory_percent);
    EXPECT_DOUBLE_EQ(*first.memory_percent, 60.0);

    // 300 busy of 400 ticks; 10 KB in and 10 KB out over 4 seconds.
    now_ns += 4'000'000'000;
    // Busy goes from 100 to 400 and the total from 200 to 600, hence 75 %. The 20480 bytes over 4
    // seconds make 5 KB a second; loopback's gigabyte each way would swamp that if it were
    // counted.
    proc.write("cpu 300 0 100 200 0 0 0 0\n", meminfo,
               std::string(kNetDevHeader) + net_dev_row("eth0", 10240, 10240) +
                   net_dev_row("lo", 1 << 30, 1 << 30));
    LoadFigures second = load->read();
    ASSERT_TRUE(second.cpu_percent);
    EXPECT_DOUBLE_EQ(*second.cpu_percent, 75.0);
    ASSERT_TRUE(second.network_kbps);
    EXPECT_DOUBLE_EQ(*second.network_kbps, 5.0);

    // A reading within the same clock tick has no cpu figure and keeps the earlier start, so the
    // next reading covers the whole time since.
    const LoadFigures same_tick = load->read();
    EXPECT_FALSE(same_tick.cpu_percent);
    now_ns += 1'000'000'000;
    // Only the idle field grows, by 100 ticks, so the processor figure is a real 0 %, not a
    // missing one. The byte counters stand still while the clock moves on, so the network figure
    // is 0 as well.
    proc.write("cpu 300 0 100 300 0 0 0 0\n", meminfo,
               std::string(kNetDevHeader) + net_dev_row("eth0", 10240, 10240));
    const LoadFigures idle = load->read();
    ASSERT_TRUE(idle.cpu_percent);
    EXPECT_DOUBLE_EQ(*idle.cpu_percent, 0.0);
    ASSERT_TRUE(idle.network_kbps);
    EXPECT_DOUBLE_EQ(*idle.network_kbps, 0.0);
}

TEST(ProcMachineLoad, MissingOrUnreadableFilesGiveNoFigures) {
    FakeProc proc;
    const auto load = makeProcMachineLoad(proc.root() + "/absent", [] { return 0; });
    const LoadFigures figures = load->read();
    EXPECT_FALSE(figures.cpu_percent);
    EXPECT_FALSE(figures.memory_percent);
    EXPECT_FALSE(figures.network_kbps);
}

// Processor time of the whole process, all threads together, so the main thread can measure what
// the spinning one uses.
double process_cpu_seconds() {
    timespec spent{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

TEST(SystemMachineLoad, FiguresOfThisMachineAreInRange) {
    const auto load = makeSystemMachineLoad();
    const LoadFigures first = load->read();
    ASSERT_TRUE(first.memory_percent);
    EXPECT_GT(*first.memory_percent, 0.0);
    EXPECT_LE(*first.memory_percent, 100.0);

    // Declared outside the lambda so that the reading which ended the wait is the one checked
    // below. The wait is needed because a reading within the same clock tick has no processor
    // figure.
    LoadFigures later;
    ASSERT_TRUE(test::wait_until(
        [&] {
            later = load->read();
            return later.cpu_percent.has_value();
        },
        std::chrono::seconds(30)))
        << "never saw a cpu figure after the first reading";
    EXPECT_GE(*later.cpu_percent, 0.0);
    EXPECT_LE(*later.cpu_percent, 100.0);
    ASSERT_TRUE(later.network_kbps);
    EXPECT_GE(*later.network_kbps, 0.0);
}

// The machine's busy share includes this process's own: while a thread of ours spins, the
// figure is at least our share of all cores' time (less a margin for the clock ticks).
TEST(SystemMachineLoad, ABusyLoopOfOursShowsInTheCpuFigure) {
    const auto read_ticks = [] {
        const auto text = test::read_file("/proc/stat");
        return text ? parse_proc_stat(*text) : std::nullopt;
    };
    const auto load = makeSystemMachineLoad();
    std::atomic<bool> spin{true};
    std::thread busy([&] {
        while (spin.load(std::memory_order_relaxed)) {
        }
    });

    // The process time, the raw ticks and the load's own start are taken side by side, and again
    // together at the end, so that all three cover nearly the same span.
    const double cpu_before = process_cpu_seconds();
    const auto ticks_before = read_ticks();
    load->read();
    ASSERT_TRUE(test::wait_until([&] { return process_cpu_seconds() - cpu_before >= 2.0; },
                                 std::chrono::seconds(60)))
        << "the busy thread never used two seconds of processor time";
    const LoadFigures figures = load->read();
    const auto ticks_after = read_ticks();
    // Seconds times ticks per second gives the unit /proc/stat counts in, so the two can be
    // divided.
    const double ours =
        (process_cpu_seconds() - cpu_before) * static_cast<double>(sysconf(_SC_CLK_TCK));
    spin = false;
    busy.join();

    ASSERT_TRUE(ticks_before && ticks_after);
    ASSERT_TRUE(figures.cpu_percent);
    const double our_share = ours / static_cast<double>(ticks_after->total - ticks_before->total);
    // For example, at 100 ticks a second, two busy seconds on four cores are 200 of about 800
    // ticks: a share of 0.25, so the figure must reach 20 %. Other programs can only raise it.
    EXPECT_GE(*figures.cpu_percent, 80.0 * our_share)
        << "our share of all cores was " << 100.0 * our_share << " %";
    EXPECT_GT(*figures.cpu_percent, 0.0);
}

} // namespace
} // namespace morvenhalt

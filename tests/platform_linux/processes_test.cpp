/*
 * Checks the process listing and the path of the running program against real processes. Most
 * tests copy the sleeper program under a unique name, start it, bring it into one particular state
 * and then count that name in a fresh listing. The states are running, executable removed, ended
 * but not reaped, and owned by another user. Two tests depend on the surroundings, kernel threads
 * in view or root rights, and skip themselves without them.
 */
#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

namespace morvenhalt {
namespace {

using test::ChildProcess;
using test::TempDir;

// A failed listing is recorded as a failure here and then read as empty. Without that record, a
// test that expects a count of 0 would pass on a listing that never worked.
std::vector<std::string> listed_names() {
    auto names = makeSystemProcessLister()->list_image_names();
    EXPECT_TRUE(names.has_value());
    return names.value_or(std::vector<std::string>{});
}

long count_of(const std::vector<std::string>& names, const std::string& name) {
    return std::count(names.begin(), names.end(), name);
}

std::string own_image_name() {
    return std::filesystem::path(executablePath().path).filename().string();
}

TEST(ProcessListing, NamesEachProcessByItsExecutablesFileName) {
    TempDir dir;
    // No other process should carry this name, so exact counts can be asserted on a busy machine.
    const std::string name = test::unique_name();
    const std::string program = test::copy_executable(SLEEPER_PATH, dir.path(), name);
    ChildProcess first(program);
    ChildProcess second(program);
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);

    const auto names = listed_names();
    EXPECT_EQ(count_of(names, name), 2) << "one entry per process, the engine merges them";
    // At least one, because other processes of the same test program may be running at the same
    // time.
    EXPECT_GE(count_of(names, own_image_name()), 1);
    EXPECT_EQ(count_of(names, ""), 0);
}

TEST(ProcessListing, KeepsTheNameOfAnExecutableWhoseFileWasRemoved) {
    TempDir dir;
    const std::string name = test::unique_name();
    const std::string program = test::copy_executable(SLEEPER_PATH, dir.path(), name);
    ChildProcess child(program);
    ASSERT_GT(child.pid(), 0);
    // From here on the kernel shows the executable link of the process with " (deleted)" after the
    // path; the listing has to give the name without it.
    ASSERT_EQ(::unlink(program.c_str()), 0);

    const auto names = listed_names();
    EXPECT_EQ(count_of(names, name), 1);
    EXPECT_EQ(count_of(names, name + " (deleted)"), 0);
}

TEST(ProcessListing, LeavesOutAProcessThatHasEndedButIsNotReaped) {
    TempDir dir;
    const std::string name = test::unique_name();
    ChildProcess child(test::copy_executable(SLEEPER_PATH, dir.path(), name));
    ASSERT_GT(child.pid(), 0);
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    // kill() returns before the process has necessarily ended, so the test waits. The /proc entry
    // checked next shows that the process is still there to be found, and that its absence from
    // the listing is not just due to reaping.
    ASSERT_TRUE(test::wait_until([&] { return !test::is_alive(child.pid()); }));
    ASSERT_TRUE(test::exists("/proc/" + std::to_string(child.pid()))) << "still a zombie";

    EXPECT_EQ(count_of(listed_names(), name), 0);
}

TEST(ProcessListing, NamesKernelThreadsByTheKernelsCommandName) {
    const auto comm = test::read_file("/proc/2/comm");
    // Process 2 is kthreadd only where the kernel's threads are visible; in a container the number
    // is free or belongs to something else. The comm file ends with a newline.
    if (!comm || *comm != "kthreadd\n") {
        GTEST_SKIP() << "no kernel threads visible in this process namespace";
    }
    EXPECT_EQ(count_of(listed_names(), "kthreadd"), 1);
}

TEST(ProcessListing, NamesAnotherUsersProcessByTheKernelsCommandName) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the listing as another user";
    }
    TempDir dir;
    const std::string name = test::unique_name();
    ChildProcess child(test::copy_executable(SLEEPER_PATH, dir.path(), name));
    ASSERT_GT(child.pid(), 0);

    // As nobody, the executable link of root's process cannot be read; the command name can.
    const auto seen = test::run_as_nobody([&] {
        const std::string exe = "/proc/" + std::to_string(child.pid()) + "/exe";
        char target[4096];
        const bool link_readable = ::readlink(exe.c_str(), target, sizeof target) >= 0;
        const auto names =
            makeSystemProcessLister()->list_image_names().value_or(std::vector<std::string>{});
        // Both findings travel in one string, so the final comparison also proves that the link
        // was unreadable and the name had to come from elsewhere. The kernel keeps at most 15
        // bytes of a command name, so a unique name has to fit in that.
        return std::string(link_readable ? "readable " : "unreadable ") +
               std::to_string(count_of(names, name));
    });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, "unreadable 1");
}

TEST(ExecutablePath, IsTheFileOfTheRunningProgram) {
    const ExecutablePath self = executablePath();
    ASSERT_FALSE(self.error.has_value()) << *self.error;
    ASSERT_TRUE(self.path.starts_with('/'));
    struct stat ours {};
    struct stat found {};
    ASSERT_EQ(::stat("/proc/self/exe", &ours), 0);
    ASSERT_EQ(::stat(self.path.c_str(), &found), 0);
    // Inode numbers are unique only within one file system, so the device is compared as well.
    EXPECT_EQ(ours.st_ino, found.st_ino);
    EXPECT_EQ(ours.st_dev, found.st_dev);
}

} // namespace
} // namespace morvenhalt

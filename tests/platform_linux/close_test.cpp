#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

namespace morvenhalt {
namespace {

using test::ChildProcess;
using test::TempDir;

CommandResult close_by_name(const std::string& name) {
    return makeSystemCommandRunner()->run("taskkill", {"/F", "/IM", name}, CaptureOutput::Yes);
}

std::string not_found(const std::string& name) {
    return "ERROR: The process \"" + name + "\" not found.\n";
}

std::string terminated(const std::string& name, pid_t pid) {
    return "SUCCESS: The process \"" + name + "\" with PID " + std::to_string(pid) +
           " has been terminated.\n";
}

bool was_killed(std::optional<int> status) {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

class CloseByName : public ::testing::Test {
  protected:
    ChildProcess start_helper(const std::string& name, const std::string& folder = "") {
        const std::string dir = folder.empty() ? m_dir.path() : folder;
        ChildProcess child(test::copy_executable(SLEEPER_PATH, dir, name));
        EXPECT_GT(child.pid(), 0);
        return child;
    }

    TempDir m_dir;
    const std::string m_name = test::unique_name();
};

TEST_F(CloseByName, EndsTheProcessThenFindsNothingTheSecondTime) {
    ChildProcess child = start_helper(m_name);

    const CommandResult first = close_by_name(m_name);
    EXPECT_FALSE(first.start_error.has_value());
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.output, terminated(m_name, child.pid()));
    const pid_t pid = child.pid();
    EXPECT_TRUE(was_killed(child.wait_for_end()));
    EXPECT_FALSE(test::exists("/proc/" + std::to_string(pid)));

    const CommandResult second = close_by_name(m_name);
    EXPECT_FALSE(second.start_error.has_value());
    EXPECT_EQ(second.exit_code, 128);
    EXPECT_EQ(second.output, not_found(m_name));
}

TEST_F(CloseByName, EndsEveryProcessOfThatName) {
    TempDir other_folder;
    ChildProcess first = start_helper(m_name);
    ChildProcess second = start_helper(m_name, other_folder.path());
    ChildProcess bystander = start_helper(test::unique_name());

    const CommandResult result = close_by_name(m_name);
    EXPECT_EQ(result.exit_code, 0);
    const pid_t low = std::min(first.pid(), second.pid());
    const pid_t high = std::max(first.pid(), second.pid());
    EXPECT_EQ(result.output, terminated(m_name, low) + terminated(m_name, high));
    EXPECT_TRUE(was_killed(first.wait_for_end()));
    EXPECT_TRUE(was_killed(second.wait_for_end()));
    EXPECT_TRUE(test::is_alive(bystander.pid()));
}

TEST_F(CloseByName, TakesEveryNameLiterallyAndRunsNoShell) {
    ChildProcess helper = start_helper(m_name);
    const std::string marker = m_dir / "shell-ran";
    const std::vector<std::string> names{
        "",
        "a;b",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "x; touch " + marker,
        "*",
        m_name.substr(0, 5) + "*",
        m_name.substr(0, m_name.size() - 1),
        m_name + " ",
        "-9",
        "a b",
        "\"" + m_name + "\"",
        m_dir / m_name,
        "/nonexistent/folder/" + m_name,
    };
    for (const auto& name : names) {
        SCOPED_TRACE("name: " + name);
        const CommandResult result = close_by_name(name);
        EXPECT_FALSE(result.start_error.has_value());
        EXPECT_EQ(result.exit_code, 128);
        EXPECT_EQ(result.output, not_found(name));
    }
    EXPECT_TRUE(test::is_alive(helper.pid()));
    EXPECT_FALSE(test::exists(marker));
}

TEST_F(CloseByName, NeverEndsItsOwnProcess) {
    // The probe closes its own image name while a sleeper of that same name runs beside it.
    TempDir other_folder;
    const std::string probe = test::copy_executable(PROBE_PATH, m_dir.path(), m_name);
    ChildProcess namesake = start_helper(m_name, other_folder.path());

    const auto seen = test::run_with_environment(probe, {"close-self"}, test::our_environment());
    EXPECT_EQ(seen.exit_code, 0) << "the probe lived to report";
    EXPECT_EQ(seen.output, "0\n" + terminated(m_name, namesake.pid()));
    EXPECT_TRUE(was_killed(namesake.wait_for_end()));
}

TEST_F(CloseByName, ReportsWhatItCouldNotEndAndFails) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to try the close as another user";
    }
    ChildProcess helper = start_helper(m_name);

    const auto seen = test::run_as_nobody([&] {
        const CommandResult result = close_by_name(m_name);
        return std::to_string(result.exit_code) + "\n" + result.output;
    });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, "1\nERROR: The process \"" + m_name + "\" with PID " +
                         std::to_string(helper.pid()) +
                         " could not be terminated.\nReason: " + std::strerror(EPERM) + ".\n");
    EXPECT_TRUE(test::is_alive(helper.pid()));
}

TEST_F(CloseByName, ReportsAKernelThreadAsNotEnded) {
    const auto comm = test::read_file("/proc/2/comm");
    if (::geteuid() != 0 || !comm || *comm != "kthreadd\n") {
        GTEST_SKIP() << "needs root and a visible kthreadd";
    }
    const CommandResult result = close_by_name("kthreadd");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "ERROR: The process \"kthreadd\" with PID 2 could not be "
                             "terminated.\nReason: it is a kernel thread.\n");
}

TEST_F(CloseByName, GivesNoOutputWhenNoneIsAskedFor) {
    ChildProcess child = start_helper(m_name);
    const CommandResult result =
        makeSystemCommandRunner()->run("taskkill", {"/F", "/IM", m_name}, CaptureOutput::No);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(was_killed(child.wait_for_end()));
}

} // namespace
} // namespace morvenhalt

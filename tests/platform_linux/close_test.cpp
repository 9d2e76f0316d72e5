// Closing processes by image name with the Linux program control, on real processes.

#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace morvenhalt {
namespace {

using test::ChildProcess;
using test::TempDir;

// The text expected from both the forced close and the polite request when no process matches.
std::string none_running(const std::string& name) {
    return "no process named \"" + name + "\" is running";
}

// Takes a raw wait status. An empty one, for a process not seen to end, counts as not killed.
bool was_killed(std::optional<int> status) {
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

// Death by a signal doesn't count, which tells a helper that handled SIGTERM and returned from one
// that SIGTERM simply ended.
bool exited_cleanly(std::optional<int> status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Fixture with the real program control and a process name of its own for each test, so that
// closing by name can't hit anything else on the machine. The helpers are locals of the tests and
// are gone before the temporary folder is.
class CloseByName : public ::testing::Test {
  protected:
    // The sleeper under the given name; with a mode, once it says it is ready for signals.
    ChildProcess start_helper(const std::string& name, const std::vector<std::string>& args = {},
                              const std::string& folder = "") {
        // A running executable cannot be overwritten: each helper gets a folder of its own.
        const std::string number = std::to_string(m_started++);
        std::string dir = folder;
        if (dir.empty()) {
            dir = m_dir / ("helper-" + number);
            std::filesystem::create_directory(dir);
        }
        const std::string ready = m_dir / ("ready-" + number);
        std::vector<std::string> argv = args;
        // The ready file is passed as the last argument, after the mode and its own arguments, as
        // in save-on-term, saved, ready. A plain sleeper gets no arguments and is not waited for.
        if (!argv.empty()) {
            argv.push_back(ready);
        }
        ChildProcess child(test::copy_executable(SLEEPER_PATH, dir, name), argv);
        EXPECT_GT(child.pid(), 0);
        // Without this wait a signal could arrive before the helper has set up its handling, and
        // SIGTERM would then end it by default.
        if (!argv.empty()) {
            EXPECT_TRUE(test::wait_until([&] { return test::exists(ready); }))
                << "the helper never said it was ready: " << ready;
        }
        return child;
    }

    std::shared_ptr<ProgramControl> m_programs = makeSystemProgramControl();
    TempDir m_dir;
    const std::string m_name = test::unique_name();
    int m_started = 0;
};

TEST_F(CloseByName, EndsTheProcessThenFindsNothingTheSecondTime) {
    ChildProcess child = start_helper(m_name);

    const CommandResult first = m_programs->close_by_force(m_name);
    EXPECT_EQ(first.start_error, std::nullopt);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.output, "");
    // The process ID is taken before the wait. A killed process keeps its /proc entry until its
    // parent collects it, so the check for that entry has to come after wait_for_end().
    const pid_t pid = child.pid();
    EXPECT_TRUE(was_killed(child.wait_for_end()));
    EXPECT_FALSE(test::exists("/proc/" + std::to_string(pid)));

    const CommandResult second = m_programs->close_by_force(m_name);
    // The same name is now a failure, reported through start_error with no output.
    EXPECT_EQ(second.start_error, none_running(m_name));
    EXPECT_EQ(second.output, "");
}

TEST_F(CloseByName, EndsEveryProcessOfThatNameAndNoOther) {
    TempDir other_folder;
    ChildProcess first = start_helper(m_name);
    // The second helper runs from another folder, so the match must go by the file name and not by
    // the full path.
    ChildProcess second = start_helper(m_name, {}, other_folder.path());
    ChildProcess bystander = start_helper(test::unique_name());

    const CommandResult result = m_programs->close_by_force(m_name);
    EXPECT_EQ(result.start_error, std::nullopt);
    EXPECT_TRUE(was_killed(first.wait_for_end()));
    EXPECT_TRUE(was_killed(second.wait_for_end()));
    EXPECT_TRUE(test::is_alive(bystander.pid()));
}

TEST_F(CloseByName, TakesEveryNameLiterallyAndRunsNoShell) {
    ChildProcess helper = start_helper(m_name);
    const std::string marker = m_dir / "shell-ran";
    // None of these equals the helper's name: there are wildcards, a name one character short, a
    // trailing space, quotes and paths ending in the name. A path is thus not reduced to its last
    // part. The touch commands would leave the marker if a shell ever saw them.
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
        EXPECT_EQ(m_programs->close_by_force(name).start_error, none_running(name));
        EXPECT_EQ(m_programs->ask_to_close(name), none_running(name));
    }
    EXPECT_TRUE(test::is_alive(helper.pid()));
    EXPECT_FALSE(test::exists(marker));
}

TEST_F(CloseByName, NeverEndsOrAsksItsOwnProcess) {
    // The probe closes its own image name while a sleeper of that same name runs beside it.
    const struct {
        const char* mode;
        int signal;
    } cases[] = {{"close-self", SIGKILL}, {"ask-self", SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir probe_folder;
        TempDir other_folder;
        // Probe and namesake need separate folders, since both files carry the same name.
        const std::string probe = test::copy_executable(PROBE_PATH, probe_folder.path(), m_name);
        ChildProcess namesake = start_helper(m_name, {}, other_folder.path());

        const auto seen = test::run_with_environment(probe, {c.mode}, test::our_environment());
        // A probe that had signalled itself would have died before it could exit with 0. Its "no
        // error" shows that skipping itself is not reported as a failure.
        EXPECT_EQ(seen.exit_code, 0) << "the probe lived to report";
        EXPECT_EQ(seen.output, "no error\n");
        const auto ended = namesake.wait_for_end();
        // The signal tells the two operations apart: a forced close sends SIGKILL, a request sends
        // SIGTERM, which ends a sleeper without a mode.
        EXPECT_TRUE(ended && WIFSIGNALED(*ended) && WTERMSIG(*ended) == c.signal);
    }
}

TEST_F(CloseByName, AskingLetsAProgramSaveAndEndByItself) {
    const std::string saved = m_dir / "saved";
    ChildProcess saver = start_helper(m_name, {"save-on-term", saved});

    EXPECT_EQ(m_programs->ask_to_close(m_name), std::nullopt);
    // A clean exit comes first, so the file is complete when it is read below.
    EXPECT_TRUE(exited_cleanly(saver.wait_for_end())) << "it never ended by itself";
    EXPECT_EQ(test::read_file(saved), "saved\n");
}

TEST_F(CloseByName, AProgramThatIgnoresTheRequestIsLeftForTheForcedClose) {
    const std::string saved = m_dir / "saved";
    ChildProcess stubborn = start_helper(m_name, {"ignore-term"});
    ChildProcess saver = start_helper(m_name, {"save-on-term", saved});

    // Success here means that the request was delivered, not that the programs ended: the stubborn
    // helper is still running.
    EXPECT_EQ(m_programs->ask_to_close(m_name), std::nullopt);
    // Waiting for the saver first shows that the request went out, so the check that the other one
    // is alive does not simply come too early.
    EXPECT_TRUE(exited_cleanly(saver.wait_for_end())) << "the saver never ended by itself";
    EXPECT_TRUE(test::is_alive(stubborn.pid()));

    EXPECT_EQ(m_programs->close_by_force(m_name).start_error, std::nullopt);
    EXPECT_TRUE(was_killed(stubborn.wait_for_end())) << "the stubborn one was never ended";
}

TEST_F(CloseByName, ReportsWhatItCouldNotEndOrAskWithTheSystemsReason) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to try the close as another user";
    }
    ChildProcess helper = start_helper(m_name);

    // The helper belongs to root, so the other user finds it by name but may not signal it. Both
    // results are joined into one string, because that is what comes back from the other user's
    // run.
    const auto seen = test::run_as_nobody([&] {
        const auto programs = makeSystemProgramControl();
        const CommandResult forced = programs->close_by_force(m_name);
        return forced.start_error.value_or("no error") + "\n" + forced.output +
               programs->ask_to_close(m_name).value_or("no error");
    });
    ASSERT_TRUE(seen.has_value());
    // The same line is expected twice, once for each operation. The forced close has its summary
    // in start_error and the line for each process in output, while the request returns both in
    // one text.
    const std::string line = "PID " + std::to_string(helper.pid()) + ": " + std::strerror(EPERM);
    EXPECT_EQ(*seen, "could not end 1 of 1 processes named \"" + m_name + "\"\n" + line +
                         "\ncould not ask any process named \"" + m_name + "\" to close:\n" + line +
                         "\n");
    EXPECT_TRUE(test::is_alive(helper.pid()));
}

TEST_F(CloseByName, ReportsAKernelThreadAsNotEnded) {
    const auto comm = test::read_file("/proc/2/comm");
    // PID 2 is kthreadd only where the host's processes are visible; in a container it may be
    // missing or something else. The kernel ends comm with a newline.
    if (::geteuid() != 0 || !comm || *comm != "kthreadd\n") {
        GTEST_SKIP() << "needs root and a visible kthreadd";
    }
    const CommandResult result = m_programs->close_by_force("kthreadd");
    EXPECT_EQ(result.start_error, "could not end 1 of 1 processes named \"kthreadd\"");
    // Root has the permission to signal it, so the reason given is the kind of process and not a
    // refusal by the system.
    EXPECT_EQ(result.output, "PID 2: a kernel thread takes no signals\n");
}

} // namespace
} // namespace morvenhalt

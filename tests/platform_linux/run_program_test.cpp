/*
 * Runs real programs through the system command runner and checks what they received and what came
 * back: arguments, merged output, exit code, inherited descriptors and start errors. The shell
 * appears only where a test needs a script, and is then itself the program being run.
 */
#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace morvenhalt {
namespace {

CommandResult run(const std::string& program, const std::vector<std::string>& args,
                  CaptureOutput capture = CaptureOutput::Yes) {
    return makeSystemCommandRunner()->run(program, args, capture);
}

TEST(RunProgram, PassesEveryArgumentUnchangedWithoutAShell) {
    // printf repeats its format until the arguments run out, so the eight arguments after it give
    // eight bracketed groups. The empty one must show as [], not vanish.
    const CommandResult result =
        run("printf", {"[%s]", "a b", "$(x)", "`y`", "-n", "", "*", "a;b", "'q'\"r\""});
    EXPECT_FALSE(result.start_error.has_value());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "[a b][$(x)][`y`][-n][][*][a;b]['q'\"r\"]");
}

TEST(RunProgram, CapturesBothStreamsInOrderAndTheExitCode) {
    // The lines alternate between the two streams, so collecting each stream separately and
    // joining them afterwards would give another order.
    const CommandResult result =
        run("sh", {"-c", "echo one; echo two >&2; echo three; echo four >&2; exit 3"});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.output, "one\ntwo\nthree\nfour\n");
}

TEST(RunProgram, ReportsTheExitCodeWithoutCapturing) {
    const CommandResult quiet = run("sh", {"-c", "exit 5"}, CaptureOutput::No);
    EXPECT_EQ(quiet.exit_code, 5);
    EXPECT_EQ(quiet.output, "");
    // $$ is the shell's own process number, so it dies by signal 9 and never exits normally; the
    // expected code is then 128 + 9 = 137.
    EXPECT_EQ(run("sh", {"-c", "kill -9 $$"}).exit_code, 128 + 9);
}

TEST(RunProgram, GivesTheProgramNoneOfOurFileDescriptors) {
    const int ours = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(ours, 0);
    // dup2 leaves the copy without close-on-exec, and the fixed number lets the script look for it
    // by name. The closing "true" keeps the exit code 0 either way, so a leak shows in the output.
    ASSERT_EQ(::dup2(ours, 57), 57);
    const CommandResult result = run("sh", {"-c", "[ -e /proc/self/fd/57 ] && echo leaked; true"});
    ::close(57);
    ::close(ours);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "");
}

TEST(RunProgram, FailsToStartAProgramThatIsNotFound) {
    const std::string missing = test::unique_name();
    // A bare name is searched for along PATH, while a name with a slash is used as a path, hence
    // two different messages.
    EXPECT_EQ(run(missing, {}).start_error, "\"" + missing + "\" was not found along PATH");
    EXPECT_EQ(run("/nonexistent/" + missing, {}).start_error,
              "cannot start \"/nonexistent/" + missing + "\": No such file or directory");
    // Only the exact shapes of the two Windows commands are translated; these are run as they
    // are, and no taskkill or cmd exists here.
    EXPECT_TRUE(run("taskkill", {"/IM", missing}).start_error.has_value());
    EXPECT_TRUE(run("cmd", {"/C", "start", missing}).start_error.has_value());
}

} // namespace
} // namespace morvenhalt

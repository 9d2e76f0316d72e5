/*
 * Checks how the production program control starts programs and opens documents, using real
 * processes. Small shell scripts in a temporary folder stand in for the programs and report back
 * through files there, which the tests wait for, since a started program is not a child that could
 * be waited on. The fixture remembers the pids it reads and kills those processes before the
 * folder is removed. PATH and the current folder are changed only for the length of a test.
 */
#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

namespace morvenhalt {
namespace {

using test::TempDir;

CommandResult start(const std::string& name) {
    return makeSystemProgramControl()->start(name);
}

// The session id, field 6 of /proc/PID/stat.
std::optional<long> session_of(pid_t pid) {
    // The name in field 2 stands in parentheses and may itself hold spaces or ")", so the parsing
    // begins after the last ")". From "42 (my prog) S 1 42 42 0" what is left is "S 1 42 42 0",
    // and the fourth value read, 42, is the session.
    const auto stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return std::nullopt;
    }
    std::istringstream fields(stat->substr(stat->rfind(')') + 2));
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    fields >> state >> ppid >> pgrp >> session;
    return session;
}

std::string link_of(const std::string& path) {
    char target[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure, such as a process that has ended, gives an empty string, which matches no expected
    // target.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return n < 0 ? "" : std::string(target, static_cast<std::size_t>(n));
}

class StartProgram : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::mkdir((m_dir / "bin").c_str(), 0755), 0); }

    // Ends whatever the test started before its folder goes, so nothing is left running and
    // nothing writes into the folder while it is removed.
    void TearDown() override {
        for (const pid_t pid : m_started) {
            ::kill(pid, SIGKILL);
            // The process is not ours to reap with waitpid, so its end is polled for.
            EXPECT_TRUE(test::wait_until([&] { return !test::is_alive(pid); }));
        }
    }

    // The pid the waiting program wrote, remembered for the clean-up.
    pid_t take_started_pid() {
        // If the file never comes, the text "(never written)" parses as 0. Such a pid must not be
        // remembered, because kill with 0 would hit the test's own process group. The file is
        // removed after reading so that a second start in the same test is waited for afresh.
        const pid_t pid = static_cast<pid_t>(std::atol(wait_for_file(m_dir / "pid").c_str()));
        ::unlink((m_dir / "pid").c_str());
        if (pid > 0) {
            m_started.push_back(pid);
        }
        return pid;
    }

    std::string bin() const { return m_dir / "bin"; }
    std::string path_with_bin() const { return bin() + ":" + std::getenv("PATH"); }

    // Waits for a file the started program writes, and gives its content.
    std::string wait_for_file(const std::string& path) {
        std::optional<std::string> text;
        // The assignment inside the condition keeps the content of the successful try. On a
        // timeout the optional stays empty, and the caller's comparison then fails with a readable
        // text instead of a crash.
        test::wait_until([&] { return test::exists(path) && (text = test::read_file(path)); });
        return text.value_or("(never written)");
    }

    // The script with @DIR@ replaced by the test's folder.
    std::string in_folder(std::string script) const {
        // The mark is 5 characters long. Each search starts from the beginning, so the folder's
        // path must not contain the mark itself.
        for (auto at = script.find("@DIR@"); at != std::string::npos; at = script.find("@DIR@")) {
            script.replace(at, 5, m_dir.path());
        }
        return script;
    }

    // A program that records its pid and argv[0], waits until the test lets it go, then says
    // it finished. It gives up by itself after a minute so nothing is left behind. Each file
    // appears whole, by renaming, so the test never reads one half written.
    void write_waiting_program(const std::string& path) {
        // argv0 is written before pid, so once the pid has been taken argv0 can be read without
        // waiting. For a "#!" script the kernel hands sh the path it executed, so $0 shows the
        // file that was found. The limit is 600 rounds of 0.1 seconds.
        test::write_script(path, in_folder(R"(#!/bin/sh
printf '%s\n' "$0" > '@DIR@/argv0.tmp' && mv '@DIR@/argv0.tmp' '@DIR@/argv0'
echo $$ > '@DIR@/pid.tmp' && mv '@DIR@/pid.tmp' '@DIR@/pid'
i=0
while [ ! -e '@DIR@/release' ] && [ $i -lt 600 ]; do
  sleep 0.1; i=$((i+1))
done
touch '@DIR@/finished'
)"));
    }

    // A stand-in for xdg-open that records its arguments.
    void write_fake_opener() {
        // printf repeats its format for each argument, so the brackets show how the arguments were
        // split: one argument "a b" gives "[a b]", two give "[a][b]".
        test::write_script(bin() + "/xdg-open", in_folder(R"(#!/bin/sh
printf '[%s]' "$@" > '@DIR@/opened.tmp' && mv '@DIR@/opened.tmp' '@DIR@/opened'
)"));
    }

    TempDir m_dir;
    std::vector<pid_t> m_started;
};

TEST_F(StartProgram, StartsAProgramFoundAlongPathDetachedAndDoesNotWaitForIt) {
    const std::string name = test::unique_name();
    write_waiting_program(bin() + "/" + name);
    test::ScopedEnv path("PATH", path_with_bin());

    const CommandResult result = start(name);
    ASSERT_FALSE(result.start_error.has_value()) << *result.start_error;
    EXPECT_EQ(result.exit_code, 0);

    const pid_t started = take_started_pid();
    ASSERT_GT(started, 0);
    // The program cannot finish before the release file exists, short of its one-minute limit, so
    // a start that waited for it would find this file present.
    EXPECT_FALSE(test::exists(m_dir / "finished")) << "start returned before the program ended";
    EXPECT_EQ(test::read_file(m_dir / "argv0"), bin() + "/" + name + "\n");

    // Detached: a session of its own, none of our standard streams, and not our child.
    EXPECT_NE(session_of(started), session_of(::getpid()));
    const std::string fd_folder = "/proc/" + std::to_string(started) + "/fd/";
    for (const char* fd : {"0", "1", "2"}) {
        EXPECT_EQ(link_of(fd_folder + fd), "/dev/null") << "fd " << fd;
    }
    // With WNOHANG, waitpid gives 0 for a child still running and a pid for a zombie; only -1 with
    // ECHILD proves there are no children, including any helper process used for the start.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "no child of ours is left, running or zombie";

    test::write_file(m_dir / "release", "");
    EXPECT_TRUE(test::wait_until([&] { return test::exists(m_dir / "finished"); }));
}

TEST_F(StartProgram, PassesANameWithSpacesAndShellCharactersUnchanged) {
    // Were any of it read by a shell, "shell-ran" would appear in the current folder.
    test::ScopedCwd cwd(m_dir.path());
    // Holds spaces, quotes, a wildcard and both forms of command substitution, but no slash, so it
    // can be a file name and can be looked up along PATH.
    const std::string name = "my prog;$(touch shell-ran)&'q'\"*`touch shell-ran`";
    const std::string folder = m_dir / "odd folder $HOME";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string program = folder + "/" + name;
    write_waiting_program(program);
    // Released in advance, so both copies end by themselves as soon as they have reported.
    test::write_file(m_dir / "release", "");

    const CommandResult by_path = start(program);
    ASSERT_FALSE(by_path.start_error.has_value()) << *by_path.start_error;
    take_started_pid();
    EXPECT_EQ(wait_for_file(m_dir / "argv0"), program + "\n");

    ::unlink((m_dir / "argv0").c_str());
    test::ScopedEnv path("PATH", folder + ":" + std::getenv("PATH"));
    // The same file is now found through PATH. The first run's argv0 was deleted above, so the
    // text read below can only come from this start.
    const CommandResult by_name = start(name);
    ASSERT_FALSE(by_name.start_error.has_value()) << *by_name.start_error;
    take_started_pid();
    EXPECT_EQ(wait_for_file(m_dir / "argv0"), program + "\n");
    EXPECT_FALSE(test::exists(m_dir / "shell-ran"));
}

TEST_F(StartProgram, FailsWithTheCauseWhenItCannotStart) {
    const std::string garbage = m_dir / "not-a-program";
    test::write_script(garbage, "this is no executable format\n");
    const std::string missing = test::unique_name();
    // A name with a slash is not searched for along PATH and gets the system's own error, while a
    // plain name gets the PATH message even with a leading dash. The file without "#!" matters
    // because execvp would pass such a file to /bin/sh; the expected "Exec format error" shows
    // that this does not happen.
    const struct {
        std::string name;
        std::string error;
    } cases[] = {
        {missing, "\"" + missing + "\" was not found along PATH"},
        {"-" + missing, "\"-" + missing + "\" was not found along PATH"},
        {m_dir / "no/such/program",
         "cannot start \"" + (m_dir / "no/such/program") + "\": No such file or directory"},
        {garbage, "cannot start \"" + garbage + "\": Exec format error"},
        {"", "nothing to start: the name is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name: " + c.name);
        const CommandResult result = start(c.name);
        // A start that wrongly succeeds fails here too, as an empty optional equals no string.
        EXPECT_EQ(result.start_error, c.error);
    }
}

TEST_F(StartProgram, OpensDocumentsFoldersAndAddressesWithXdgOpen) {
    write_fake_opener();
    test::ScopedEnv path("PATH", path_with_bin());
    const std::string document = m_dir / "notes.txt";
    test::write_file(document, "text");
    const std::string folder = m_dir / "a folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    test::write_file(m_dir / "-dash.txt", "text");
    test::ScopedCwd cwd(m_dir.path());

    // Names reach the opener as one unchanged argument, with one exception: "-dash.txt" becomes
    // "./-dash.txt", so that xdg-open cannot read it as an option. The last two names are relative
    // and rely on the current folder set above.
    const struct {
        std::string name;
        std::string opened;
    } cases[] = {
        {document, "[" + document + "]"},
        {folder, "[" + folder + "]"},
        {"https://example.com/a b?q=$(x)&r=`y`", "[https://example.com/a b?q=$(x)&r=`y`]"},
        {"mailto:someone@example.com", "[mailto:someone@example.com]"},
        {"notes.txt", "[notes.txt]"},
        {"-dash.txt", "[./-dash.txt]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name: " + c.name);
        ::unlink((m_dir / "opened").c_str());
        const CommandResult result = start(c.name);
        EXPECT_FALSE(result.start_error.has_value()) << *result.start_error;
        // The previous case's record was deleted before the start, so this waits for the new one.
        EXPECT_EQ(wait_for_file(m_dir / "opened"), c.opened);
    }
}

TEST_F(StartProgram, FailsToOpenADocumentWithoutXdgOpen) {
    const std::string document = m_dir / "notes.txt";
    test::write_file(document, "text");
    // PATH is the test's empty bin folder alone, so an xdg-open installed on the machine is not
    // found.
    test::ScopedEnv path("PATH", bin());

    const CommandResult result = start(document);
    EXPECT_EQ(result.start_error,
              "cannot open \"" + document + "\": xdg-open was not found along PATH");
}

} // namespace
} // namespace morvenhalt

/*
 * Checks the program search and the running of commands against the real system. The search tests
 * hand find_program their own PATH and PATHEXT strings over temporary folders. The HelperRun
 * fixture copies a helper program into a folder and points the process's PATH there, so
 * run_command has to find and start that copy. The last group goes through
 * makeSystemProgramControl to the system's own taskkill and cmd, with helper copies as the
 * processes started and ended. A ".ran" file beside a copy is the sign that it runs.
 */
#include "commands_windows.h"
#include "production_ports.h"
#include "test_support.h"
#include "text_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

namespace morvenhalt {
namespace {

using testing::TempFolder;

// Works on its own copy of the text, one wchar_t at a time. Both sides of a path comparison go
// through it, so a character that towlower leaves alone still matches itself.
std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

// The size check must come first: for a text shorter than the ending the subtraction would wrap
// around to a huge position, and compare would throw.
bool ends_with(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Windows file names ignore letter case, and the search spells the extension as PATHEXT does.
std::optional<std::wstring> lowered(const std::optional<std::wstring>& path) {
    // A miss stays empty, so comparing it with an expected path fails the check instead of reading
    // an empty optional.
    if (!path) {
        return std::nullopt;
    }
    return lower(*path);
}

// FALSE lets the copy replace an existing file. ASSERT_TRUE needs a function returning void and
// leaves just this one, so the calling test goes on after a failed copy.
void copy_helper(const std::wstring& to) {
    ASSERT_TRUE(CopyFileW(testing::helper_program().c_str(), to.c_str(), FALSE))
        << "error " << GetLastError();
}

TEST(FindProgram, FindsTheSystemsTaskkillAndCmdAlongPath) {
    // A variable that is not set becomes an empty string, so the search misses and the ASSERT
    // below reports it.
    const std::wstring path = testing::environment_value(L"PATH").value_or(L"");
    const std::wstring pathext = testing::environment_value(L"PATHEXT").value_or(L"");
    const auto taskkill = find_program(L"taskkill", path, pathext);
    const auto cmd = find_program(L"cmd", path, pathext);
    ASSERT_TRUE(taskkill);
    ASSERT_TRUE(cmd);
    // Compares just the end of the path, because the drive and the name of the Windows folder may
    // differ between machines.
    EXPECT_TRUE(ends_with(lower(*taskkill), L"\\system32\\taskkill.exe"))
        << wide_to_utf8(*taskkill);
    EXPECT_TRUE(ends_with(lower(*cmd), L"\\system32\\cmd.exe")) << wide_to_utf8(*cmd);
}

TEST(FindProgram, TriesFoldersInOrderAndExtensionsInOrderWithinEach) {
    TempFolder first(testing::FolderName::Plain);
    TempFolder second;
    testing::write_bytes(second.file(L"tool.bat"), "");
    testing::write_bytes(second.file(L"tool.exe"), "");
    testing::write_bytes(second.file(L"other.cmd"), "");
    // A folder named like the program is no program.
    ASSERT_TRUE(CreateDirectoryW(first.file(L"tool.exe").c_str(), nullptr));
    // Empty entries, quoted entries and a trailing separator are all usual in PATH.
    const std::wstring path = L";\"" + first.path() + L"\";;" + second.path() + L"\\;";

    // The first folder has only a directory called tool.exe, so the search must pass it by and go
    // on to the second folder. There both tool.exe and tool.bat exist, and the order of the
    // extensions decides: .EXE first gives tool.exe, and the swapped list on the next line gives
    // tool.bat.
    EXPECT_EQ(lowered(find_program(L"tool", path, L".EXE;.BAT")), lower(second.file(L"tool.exe")));
    EXPECT_EQ(lowered(find_program(L"tool", path, L".BAT;.EXE")), lower(second.file(L"tool.bat")));
    // No PATHEXT: the usual four extensions.
    EXPECT_EQ(lowered(find_program(L"other", path, L"")), lower(second.file(L"other.cmd")));
    // A name that has one of the extensions is tried as it stands first.
    EXPECT_EQ(lowered(find_program(L"tool.bat", path, L".EXE;.BAT")),
              lower(second.file(L"tool.bat")));
    // Three ways to find nothing: no such file in any folder, no folders to search, and an empty
    // name.
    EXPECT_FALSE(find_program(L"missing", path, L".EXE"));
    EXPECT_FALSE(find_program(L"tool", L"", L".EXE"));
    EXPECT_FALSE(find_program(L"", path, L".EXE"));
}

TEST(FindProgram, ANameWithAFolderIsNotSearchedAlongPath) {
    TempFolder folder;
    testing::write_bytes(folder.file(L"tool.exe"), "");
    // PATH is empty here, so the hit can come only from the folder within the name. The extension
    // is still added from PATHEXT.
    EXPECT_EQ(lowered(find_program(folder.file(L"tool"), L"", L".EXE")),
              lower(folder.file(L"tool.exe")));
    EXPECT_FALSE(find_program(L"sub\\tool", folder.path(), L".EXE"));
}

// Runs the helper program, found along a PATH that holds only its copy, as the program control
// runs taskkill and cmd.
class HelperRun : public ::testing::Test {
  protected:
    // Copies the helper first and then replaces PATH as a whole, so no other folder can supply a
    // program of that name. The optional delays the change until the folder exists and holds the
    // copy.
    void SetUp() override {
        copy_helper(m_folder.file(L"mvhhelper.exe"));
        m_path.emplace(L"PATH", m_folder.path());
    }

    // Passes the name without folder or extension, so each run goes through the search as well as
    // the start.
    CommandResult run(const std::vector<std::string>& args, CaptureOutput capture) {
        return run_command("mvhhelper", args, capture);
    }

    // Declared before m_path and therefore destroyed after it: the PATH change ends while the
    // folder it names still exists.
    TempFolder m_folder;
    std::optional<testing::ScopedEnvironment> m_path;
};

TEST_F(HelperRun, ArgumentsArriveExactlyAsGiven) {
    // The first entry selects what the helper does; the rest are the arguments under test. They
    // include those that quoting most easily spoils: an empty one, a trailing backslash after
    // spaces, a backslash before a quote, and letters outside ASCII.
    const std::vector<std::string> args = {"echo",
                                           "",
                                           "plain",
                                           R"(C:\Program Files\App\app.exe)",
                                           R"(say "hi")",
                                           R"(C:\dir with space\)",
                                           R"(back\\slashes\)",
                                           R"(quote\"inside)",
                                           "tab\tinside",
                                           "Привет, мир"};
    const CommandResult result = run(args, CaptureOutput::Yes);
    ASSERT_FALSE(result.start_error) << *result.start_error;
    EXPECT_EQ(result.exit_code, 0);
    std::string expected;
    // Starts at 1 to skip the word "echo". The brackets make an empty argument visible: it comes
    // back as "[]" on its own line instead of vanishing.
    for (std::size_t index = 1; index < args.size(); ++index) {
        expected += "[" + args[index] + "]\n";
    }
    EXPECT_EQ(result.output, expected);
}

TEST_F(HelperRun, BothStreamsAreCapturedTogetherInOrderByteForByte) {
    const CommandResult result = run({"streams"}, CaptureOutput::Yes);
    ASSERT_FALSE(result.start_error);
    // The order of the pieces holds only if both streams write to one place; two separate pipes
    // would lose it. The bytes FF FE are not valid UTF-8 and the line ends are mixed, so a text
    // conversion on the way would show.
    EXPECT_EQ(result.output, std::string("out1 err1 out2\r\n\xff\xfe raw\n"));
}

TEST_F(HelperRun, StandardInputIsEmpty) {
    const CommandResult result = run({"stdin"}, CaptureOutput::Yes);
    ASSERT_FALSE(result.start_error);
    EXPECT_EQ(result.output, "0");
}

// A nonzero exit code is a result and not a start error: start_error stays empty as long as the
// program could be started.
TEST_F(HelperRun, ExitCodesComeBackAsTheyAre) {
    for (const int code : {0, 1, 3, 128, 255}) {
        const CommandResult result = run({"exit", std::to_string(code)}, CaptureOutput::No);
        ASSERT_FALSE(result.start_error);
        EXPECT_EQ(result.exit_code, code);
        EXPECT_EQ(result.output, "");
    }
}

TEST_F(HelperRun, OutputIsNotCapturedWhenNotAskedFor) {
    // The same helper mode gives text in the capture test above, so the empty output here comes
    // from CaptureOutput::No.
    const CommandResult result = run({"streams"}, CaptureOutput::No);
    ASSERT_FALSE(result.start_error);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "");
}

TEST_F(HelperRun, AProgramNotFoundOrNotRunnableIsAStartError) {
    const CommandResult missing = run_command("mvh-no-such-program", {}, CaptureOutput::Yes);
    ASSERT_TRUE(missing.start_error);
    EXPECT_NE(missing.start_error->find("mvh-no-such-program"), std::string::npos);

    // Found along PATH, but not a program Windows can start: the system's reason.
    testing::write_bytes(m_folder.file(L"broken.exe"), "this is not a program");
    const CommandResult broken = run_command("broken", {}, CaptureOutput::Yes);
    ASSERT_TRUE(broken.start_error);
    EXPECT_NE(broken.start_error->find("broken.exe"), std::string::npos) << *broken.start_error;
    // "exec : " has 7 characters, so the message must be longer than 17. The file name broken.exe
    // takes 10, so the prefix and the bare name alone would not pass; a reason has to follow.
    EXPECT_GT(broken.start_error->size(), std::string("exec : ").size() + 10);
}

// The program control's forced close and start: the real taskkill and cmd of the system, found
// along the real PATH.
TEST(SystemCommands, TaskkillOfNoSuchProcessFailsWithItsOwnMessage) {
    const CommandResult result =
        makeSystemProgramControl()->close_by_force("mvh-not-running-4711.exe");
    ASSERT_FALSE(result.start_error) << *result.start_error;
    // taskkill itself started and reported the failure, so this is an exit code with a message and
    // not a start error.
    EXPECT_EQ(result.exit_code, 128);
    EXPECT_FALSE(result.output.empty());
}

TEST(SystemCommands, TaskkillEndsARunningProcessByItsImageName) {
    TempFolder folder;
    // taskkill picks processes by image name and ends each one that matches. The process id in the
    // name keeps it from hitting the helper of another test run.
    const std::wstring name = L"mvh-kill-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const std::wstring program = folder.file(name);
    copy_helper(program);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Not const, because CreateProcessW may write into the command line it is given. The quotes
    // keep a path with spaces together as one argument.
    std::wstring line = L"\"" + program + L"\"";
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    CloseHandle(process.hThread);
    // Waits until the helper has really run, so that the close below meets a living process. The
    // process handle stays open for the wait after it.
    ASSERT_TRUE(testing::wait_until([&] { return testing::file_exists(program + L".ran"); }));

    const CommandResult result = makeSystemProgramControl()->close_by_force(wide_to_utf8(name));
    ASSERT_FALSE(result.start_error) << *result.start_error;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // A forced end is not finished the moment it is requested, so the test gives the process up to
    // 30 seconds to be gone.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(process.hProcess);
}

TEST(SystemCommands, CmdStartsAProgramInAFolderWithSpaces) {
    TempFolder folder;
    const std::wstring name = L"mvh start " + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const std::wstring program = folder.file(name);
    copy_helper(program);

    const CommandResult result = makeSystemProgramControl()->start(wide_to_utf8(program));
    ASSERT_FALSE(result.start_error) << *result.start_error;
    // Zero says that cmd could launch the program, not that the program did anything; the wait for
    // the ".ran" file shows that.
    EXPECT_EQ(result.exit_code, 0);
    // Kept in a variable and checked last, because an ASSERT here would leave the test before the
    // helper is ended.
    const bool started =
        testing::wait_until([&] { return testing::file_exists(program + L".ran"); });
    // End it whatever happened, so no helper outlives the test.
    const CommandResult ended = makeSystemProgramControl()->close_by_force(wide_to_utf8(name));
    EXPECT_TRUE(started);
    EXPECT_EQ(ended.exit_code, 0) << ended.output;
}

// cmd starts normally and then fails to find the program, so the failure shows in the exit code
// while start_error stays empty.
TEST(SystemCommands, CmdStartOfAMissingProgramFails) {
    const CommandResult result = makeSystemProgramControl()->start("mvh-no-such-program-4711.exe");
    ASSERT_FALSE(result.start_error);
    EXPECT_NE(result.exit_code, 0);
}

} // namespace
} // namespace morvenhalt

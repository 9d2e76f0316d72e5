// Asking programs to close on Windows: WM_CLOSE to every top-level window of every process of
// that image name. The helper's window needs a display; the tier gives one.

#include "production_ports.h"
#include "test_support.h"
#include "text_windows.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

using testing::TempFolder;

// A copy of the helper program started with arguments; ended at the end of the scope if it is
// still running.
class Helper {
  public:
    Helper(const std::wstring& program, const std::wstring& arguments) {
        if (!CopyFileW(testing::helper_program().c_str(), program.c_str(), FALSE)) {
            ADD_FAILURE() << "cannot copy the helper, error " << GetLastError();
            return;
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::wstring line = L"\"" + program + L"\" " + arguments;
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process)) {
            ADD_FAILURE() << "cannot start the helper, error " << GetLastError();
            return;
        }
        CloseHandle(process.hThread);
        m_process = process.hProcess;
    }
    ~Helper() {
        if (m_process != nullptr) {
            if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
                TerminateProcess(m_process, 1);
                WaitForSingleObject(m_process, 30000);
            }
            CloseHandle(m_process);
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool running() const {
        return m_process != nullptr && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
    }
    // The exit code once it has ended within the limit; nullopt while it runs.
    std::optional<DWORD> wait_for_exit() const {
        DWORD code = 0;
        if (m_process == nullptr || WaitForSingleObject(m_process, 30000) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(m_process, &code)) {
            return std::nullopt;
        }
        return code;
    }

  private:
    HANDLE m_process = nullptr;
};

class AskToClose : public ::testing::Test {
  protected:
    // A helper with a window, under the image name, in a folder of its own; once it says its
    // window is there.
    std::unique_ptr<Helper> start_window(const std::wstring& name, const std::wstring& saved) {
        const std::wstring number = std::to_wstring(m_started++);
        const std::wstring folder = m_folder.file(L"helper " + number);
        EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        const std::wstring ready = m_folder.file(L"ready " + number);
        auto helper = std::make_unique<Helper>(folder + L"\\" + name,
                                               L"window \"" + ready + L"\" \"" + saved + L"\"");
        EXPECT_TRUE(testing::wait_until([&] { return testing::file_exists(ready); }))
            << "the helper never made its window: " << wide_to_utf8(ready);
        return helper;
    }

    std::shared_ptr<ProgramControl> m_programs = makeSystemProgramControl();
    TempFolder m_folder;
    int m_started = 0;
    const std::wstring m_name = L"mvh-close-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
};

TEST_F(AskToClose, EveryWindowOfThatNameIsAskedAndItsProgramSavesAndEnds) {
    const std::wstring first_saved = m_folder.file(L"first saved");
    const std::wstring second_saved = m_folder.file(L"second saved");
    const auto first = start_window(m_name, first_saved);
    const auto second = start_window(m_name, second_saved);
    const auto bystander = start_window(L"mvh-bystander.exe", m_folder.file(L"bystander saved"));

    // Windows compares image names without regard to letter case; so does the request.
    std::wstring upper = m_name;
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    EXPECT_EQ(m_programs->ask_to_close(wide_to_utf8(upper)), std::nullopt);

    EXPECT_EQ(first->wait_for_exit(), 0u) << "the first never ended by itself";
    EXPECT_EQ(second->wait_for_exit(), 0u) << "the second never ended by itself";
    EXPECT_EQ(testing::read_bytes(first_saved), "saved\n");
    EXPECT_EQ(testing::read_bytes(second_saved), "saved\n");
    EXPECT_TRUE(bystander->running());
    EXPECT_FALSE(testing::file_exists(m_folder.file(L"bystander saved")));
}

TEST_F(AskToClose, FailsWhenNothingOfThatNameRunsOrItHasNoWindow) {
    EXPECT_EQ(m_programs->ask_to_close(wide_to_utf8(m_name)),
              "no process named \"" + wide_to_utf8(m_name) + "\" is running");

    // The helper without arguments runs with no window at all.
    const std::wstring program = m_folder.file(m_name);
    Helper windowless(program, L"");
    ASSERT_TRUE(testing::wait_until([&] { return testing::file_exists(program + L".ran"); }));
    EXPECT_EQ(m_programs->ask_to_close(wide_to_utf8(m_name)),
              "no process named \"" + wide_to_utf8(m_name) + "\" has a window to close");
    EXPECT_TRUE(windowless.running());

    // What the request could not reach, the forced close ends.
    const CommandResult forced = m_programs->close_by_force(wide_to_utf8(m_name));
    EXPECT_EQ(forced.start_error, std::nullopt);
    EXPECT_EQ(forced.exit_code, 0) << forced.output;
    EXPECT_TRUE(windowless.wait_for_exit().has_value()) << "taskkill never ended it";
}

} // namespace
} // namespace morvenhalt

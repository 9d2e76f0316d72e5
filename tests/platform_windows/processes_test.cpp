/*
 * Checks that the process lister reports both the running test program and a freshly started copy
 * of the helper, whose Cyrillic name carries the process id.
 */
#include "production_ports.h"
#include "test_support.h"
#include "text_windows.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvenhalt {
namespace {

TEST(ProcessLister, ListsThisProgramAndAStartedOneUnderTheirImageNames) {
    testing::TempFolder folder;
    const std::wstring name = L"МорвенТест-" + std::to_wstring(GetCurrentProcessId()) + L".EXE";
    const std::wstring program = folder.file(name);
    ASSERT_TRUE(CopyFileW(testing::helper_program().c_str(), program.c_str(), FALSE));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to its command line, so it gets a mutable string; the quotes keep a
    // path with spaces in one piece.
    std::wstring line = L"\"" + program + L"\"";
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
    CloseHandle(process.hThread);

    const auto names = makeSystemProcessLister()->list_image_names();
    // Ended before any check on the list, so a failed one leaves no helper running. The wait lets
    // the image file be released before the folder is removed.
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hProcess);

    ASSERT_TRUE(names);
    const auto listed = [&](const std::string& wanted) {
        return std::find(names->begin(), names->end(), wanted) != names->end();
    };
    EXPECT_TRUE(listed("windows_platform_tests.exe"));
    // In the letter case of the file, Cyrillic intact.
    EXPECT_TRUE(listed(wide_to_utf8(name)));
}

} // namespace
} // namespace morvenhalt

#include "command_line_windows.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

struct QuotingCase {
    const char* argument;
    const char* quoted;
};

TEST(WindowsCommandLine, QuotesEachArgumentAsTheStandardParserReadsIt) {
    const QuotingCase cases[] = {
        {"", R"("")"},
        {"notepad.exe", "notepad.exe"},
        {"/F", "/F"},
        // Backslashes without a space, tab or quote stay as they are.
        {R"(C:\Windows\notepad.exe)", R"(C:\Windows\notepad.exe)"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(C:\Program Files\App\app.exe)", R"("C:\Program Files\App\app.exe")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a"b)", R"("a\"b")"},
        // Backslashes before an inner quote are doubled, plus one for the quote.
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\"b)", R"("a\\\\\"b")"},
        // Trailing backslashes of a quoted argument are doubled, so they do not escape the
        // closing quote; inner ones away from a quote stay single.
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(C:\My Dir\\)", R"("C:\My Dir\\\\")"},
        {R"(a\b c)", R"("a\b c")"},
        {"Мои_программы\\приложение.exe", "Мои_программы\\приложение.exe"},
        {"Мои программы\\при ложение.exe", "\"Мои программы\\при ложение.exe\""},
        {R"(")", R"("\"")"},
        {" ", R"(" ")"},
    };
    for (const QuotingCase& c : cases) {
        EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << "argument: " << c.argument;
    }
}

TEST(WindowsCommandLine, CloseActionGivesThePlainTaskkillLine) {
    EXPECT_EQ(build_windows_command_line("taskkill", {"/F", "/IM", "notepad.exe"}),
              "taskkill /F /IM notepad.exe");
}

TEST(WindowsCommandLine, StartActionQuotesTheEmptyTitleAndAPathWithSpaces) {
    EXPECT_EQ(build_windows_command_line("cmd", {"/C", "start", "", R"(C:\Program Files\A\a.exe)"}),
              R"(cmd /C start "" "C:\Program Files\A\a.exe")");
    EXPECT_EQ(build_windows_command_line("cmd", {"/C", "start", "", "notepad.exe"}),
              R"(cmd /C start "" notepad.exe)");
}

TEST(WindowsCommandLine, ProgramWithoutArgumentsIsItsNameAlone) {
    EXPECT_EQ(build_windows_command_line("cmd", {}), "cmd");
    EXPECT_EQ(build_windows_command_line(R"(C:\My Tools\x.exe)", {}), R"("C:\My Tools\x.exe")");
}

} // namespace
} // namespace morvenhalt

/*
 * Checks that environment variables, the current directory and system messages reach the program
 * as UTF-8, and that the conversions between UTF-8 and UTF-16 hold up on broken input. The tests
 * set state through the wide Windows calls and read it back through makeSystemEnvironment.
 * Variables and the current directory belong to the whole process, so each test confines its
 * change.
 */
#include "production_ports.h"
#include "test_support.h"
#include "text_windows.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

TEST(Environment, ReadsVariablesAsUtf8) {
    const struct {
        const wchar_t* value;
        const char* utf8;
    } cases[] = {
        {L"C:\\Users\\Пользователь\\AppData\\Roaming", "C:\\Users\\Пользователь\\AppData\\Roaming"},
        {L"plain", "plain"},
        // Characters outside the basic plane come as surrogate pairs.
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
    };
    auto environment = makeSystemEnvironment();
    for (const auto& c : cases) {
        testing::ScopedEnvironment set(L"MORVENHALT_TEST_VALUE", std::wstring(c.value));
        EXPECT_EQ(environment->get("MORVENHALT_TEST_VALUE"), c.utf8);
    }
}

TEST(Environment, LongValuesComeWhole) {
    // Each of these letters takes two bytes in UTF-8, so 10000 bytes must come back; a fixed
    // buffer would cut them.
    const std::wstring value(5000, L'ж');
    testing::ScopedEnvironment set(L"MORVENHALT_TEST_VALUE", value);
    EXPECT_EQ(makeSystemEnvironment()->get("MORVENHALT_TEST_VALUE"), wide_to_utf8(value));
}

TEST(Environment, MissingAndEmptyVariablesReadAsEmpty) {
    testing::ScopedEnvironment unset(L"MORVENHALT_TEST_VALUE", std::nullopt);
    EXPECT_EQ(makeSystemEnvironment()->get("MORVENHALT_TEST_VALUE"), "");
}

TEST(Environment, CurrentDirectoryIsTheProcesssOwn) {
    testing::TempFolder folder;
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.path().c_str()));
    const std::string current = makeSystemEnvironment()->current_directory();
    // Restored before the check, since Windows cannot remove a folder that is a process's current
    // directory.
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(current, wide_to_utf8(folder.path()));
}

TEST(TextConversion, RoundTripsAndReplacesWhatIsNotText) {
    EXPECT_EQ(utf8_to_wide("Морвенхальт → ✓"), L"Морвенхальт → ✓");
    EXPECT_EQ(wide_to_utf8(L"Морвенхальт → ✓"), "Морвенхальт → ✓");
    EXPECT_EQ(utf8_to_wide(""), L"");
    // FF cannot occur in UTF-8 and becomes U+FFFD. The literal is split because "b" would
    // otherwise be read as another hex digit.
    EXPECT_EQ(utf8_to_wide("a\xFF"
                           "b"),
              L"a\xFFFD"
              L"b");
    // A high surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(wide_to_utf8(std::wstring(L"a\xD800"
                                        L"b")),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(TextConversion, SystemMessagesHaveNoTrailingLineBreak) {
    for (const unsigned long code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}) {
        const std::string text = system_error_text(code);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.back(), '\r');
    }
    // A code the system has no text for still gives a text that names it.
    EXPECT_EQ(system_error_text(0x2FFFFFFF), "system error 805306367");
}

} // namespace
} // namespace morvenhalt

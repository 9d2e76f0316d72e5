// The notification-area icon under Wine with a display (the tier runs this under Xvfb).
#include "test_support.h"
#include "text_windows.h"
#include "tray_facility_windows.h"
#include "warning_balloon_windows.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace morvenhalt {
namespace {

// Reads the whole file in binary mode. A file that cannot be opened gives an empty vector, not an
// error, so the icon test checks for that first.
std::vector<std::uint8_t> program_icon() {
    std::ifstream file(MORVENHALT_ICON_FILE, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Whether the shell knows our icon: modifying an icon it does not have fails.
bool icon_present(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kTrayIconId;
    // With no flags set the modify call changes nothing, so asking does not disturb the icon.
    data.uFlags = 0;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// The defaulted comparison lets a test compare a whole menu, order included, with one ==.
struct MenuEntry {
    std::wstring title;
    bool separator;
    bool operator==(const MenuEntry&) const = default;
};

// Reads the menu by position, separators included. For a null menu the count is -1, so the loop
// does not run and the result is empty; that lets tests poll before the menu is there.
std::vector<MenuEntry> menu_entries(HMENU menu) {
    std::vector<MenuEntry> entries;
    const int count = GetMenuItemCount(menu);
    for (int index = 0; index < count; ++index) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE;
        GetMenuItemInfoW(menu, static_cast<UINT>(index), TRUE, &info);
        // A separator has no text, so its title stays the empty string set here. Longer titles
        // would be cut at 255 characters.
        wchar_t title[256] = {};
        GetMenuStringW(menu, static_cast<UINT>(index), title, 256, MF_BYPOSITION);
        entries.push_back({title, (info.fType & MFT_SEPARATOR) != 0});
    }
    return entries;
}

// Positions in this list are also the item ids the tests use. Separators take a number too:
// "Показать окно" is 2 and "Выход" is 5.
const std::vector<MenuEntry> kTrayMenu = {
    {L"⏳ Загрузка...", false}, {L"", true}, {L"Показать окно", false},
    {L"Настройки", false},     {L"", true}, {L"Выход", false},
};

// Runs a real tray on a thread of its own and fills its menu from the ready handler, as a program
// would. SetUp returns once the menu can be read back whole; TearDown stops the tray and joins the
// thread. The handlers write from the tray's threads while the test reads, hence the atomics and
// the mutex around the clicks.
class RunningTray : public ::testing::Test {
  protected:
    void SetUp() override {
        // run() blocks until the tray is stopped, so it cannot be called on the test's own thread.
        m_thread = std::thread([this] {
            m_run_thread = GetCurrentThreadId();
            m_tray.run(
                [this] {
                    m_ready_thread = GetCurrentThreadId();
                    m_tray.set_icon(program_icon());
                    m_tray.set_tooltip("Morvenhalt");
                    m_tray.add_item("⏳ Загрузка...", "Ближайший таймер");
                    m_tray.add_separator();
                    m_tray.add_item("Показать окно", "Развернуть приложение");
                    m_tray.add_item("Настройки", "Открыть настройки");
                    m_tray.add_separator();
                    m_tray.add_item("Выход", "Завершить приложение");
                    // Counted last, so a count of one means that all the calls above have
                    // returned.
                    ++m_ready_calls;
                },
                [this] { ++m_exit_calls; });
            m_run_returned = true;
        });
        // The count shows that the ready handler got through, the menu comparison that its items
        // arrived in the right order. Both are needed before a test may rely on positions.
        ASSERT_TRUE(testing::wait_until([this] {
            return m_ready_calls == 1 && menu_entries(m_tray.menu()) == kTrayMenu;
        })) << "the tray did not become ready (is there a display?)";
        // Kept as a copy, because window() gives null once the tray has ended and the stop test
        // still needs the old handle.
        m_window = m_tray.window();
    }

    // Runs even when SetUp failed, and must: destroying a thread that is still joinable ends the
    // whole program. A test that joined the thread itself leaves nothing to join here.
    void TearDown() override {
        m_tray.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // Returns a copy made under the lock, since the handler may append at the same time on the
    // tray's thread.
    std::vector<int> clicks() {
        std::lock_guard guard(m_clicks_mutex);
        return m_clicks;
    }
    void record_clicks() {
        // The handler keeps a pointer to the fixture. That holds because TearDown joins the tray's
        // thread before the members are destroyed.
        m_tray.set_click_handler([this](TrayFacility::ItemId item) {
            std::lock_guard guard(m_clicks_mutex);
            m_clicks.push_back(item);
            m_click_thread = GetCurrentThreadId();
        });
    }

    WindowsTrayFacility m_tray;
    std::thread m_thread;
    HWND m_window = nullptr;
    std::atomic<DWORD> m_run_thread{0};
    std::atomic<DWORD> m_ready_thread{0};
    std::atomic<DWORD> m_click_thread{0};
    std::atomic<int> m_ready_calls{0};
    std::atomic<int> m_exit_calls{0};
    std::atomic<bool> m_run_returned{false};
    std::mutex m_clicks_mutex;
    std::vector<int> m_clicks;
};

TEST_F(RunningTray, AddsTheIconAndBuildsTheMenuInOrderAfterReadyOnAThreadOfItsOwn) {
    ASSERT_NE(m_window, nullptr);
    EXPECT_TRUE(icon_present(m_window));
    // The ready handler must not run on the thread that called run(), while the window must belong
    // to that thread.
    EXPECT_NE(m_ready_thread.load(), m_run_thread.load());
    EXPECT_EQ(GetWindowThreadProcessId(m_window, nullptr), m_run_thread.load());
    // The window that owns the icon is never shown.
    EXPECT_FALSE(IsWindowVisible(m_window));
}

TEST_F(RunningTray, UpdatesAnItemsTitleInPlace) {
    // Polling is needed after an update, as the new title need not be in the menu when update_item
    // returns.
    m_tray.update_item(0, "⏳ Ближайший: 90:00");
    EXPECT_TRUE(testing::wait_until(
        [this] { return menu_entries(m_tray.menu())[0].title == L"⏳ Ближайший: 90:00"; }));
    m_tray.update_item(0, "Tom & Jerry");
    // A menu would read '&' as a mnemonic mark; the title shows as written.
    EXPECT_TRUE(testing::wait_until(
        [this] { return menu_entries(m_tray.menu())[0].title == L"Tom && Jerry"; }));
    m_tray.set_tooltip("✅ Нет активных таймеров");
    // Updating a separator or an unknown item changes nothing.
    m_tray.update_item(1, "not a separator any more");
    m_tray.update_item(42, "nothing");
    // Sent after the two updates that must have no effect, and waited for, so the full comparison
    // below is made when those two have had their turn.
    m_tray.update_item(5, "Выход!");
    ASSERT_TRUE(
        testing::wait_until([this] { return menu_entries(m_tray.menu())[5].title == L"Выход!"; }));
    std::vector<MenuEntry> expected = kTrayMenu;
    expected[0].title = L"Tom && Jerry";
    expected[5].title = L"Выход!";
    EXPECT_EQ(menu_entries(m_tray.menu()), expected);
    EXPECT_TRUE(icon_present(m_window));
}

TEST_F(RunningTray, ChoosingAnItemCallsTheHandlerOnTheTraysThread) {
    record_clicks();
    // A separator and an unknown command are no items; the last command shows when all
    // before it have been handled.
    PostMessageW(m_window, WM_COMMAND, kFirstTrayCommand + 1, 0);
    PostMessageW(m_window, WM_COMMAND, kFirstTrayCommand + 99, 0);
    // The id handed to the handler is the command less kFirstTrayCommand, so this one arrives as 2
    // and the next as 5.
    PostMessageW(m_window, WM_COMMAND, kFirstTrayCommand + 2, 0);
    PostMessageW(m_window, WM_COMMAND, kFirstTrayCommand + 5, 0);
    ASSERT_TRUE(testing::wait_until([this] { return clicks().size() == 2; }));
    EXPECT_EQ(clicks(), (std::vector<int>{2, 5}));
    EXPECT_EQ(m_click_thread.load(), m_run_thread.load());
}

// The pop-up menu open on the tray's thread, or null.
HWND open_menu_window(DWORD tray_thread) {
    HWND found = nullptr;
    // "#32768" is the window class Windows gives to pop-up menus. Each search starts after the
    // window found before it, so the loop walks through every such top-level window.
    for (HWND window = FindWindowExW(nullptr, nullptr, L"#32768", nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, L"#32768", nullptr)) {
        // Other programs may have menus open too, so the owning thread has to match.
        if (IsWindowVisible(window) && GetWindowThreadProcessId(window, nullptr) == tray_thread) {
            found = window;
        }
    }
    return found;
}

TEST_F(RunningTray, EitherButtonsReleaseOpensTheMenuAtThePointer) {
    record_clicks();
    for (const UINT button : {WM_RBUTTONUP, WM_LBUTTONUP}) {
        // The pointer is put at a known place away from the edges and then read back, so the
        // menu's corner is compared with where the pointer really is.
        ASSERT_TRUE(SetCursorPos(300, 200));
        POINT pointer{};
        GetCursorPos(&pointer);
        PostMessageW(m_window, kTrayCallbackMessage, kTrayIconId, button);
        HWND menu_window = nullptr;
        ASSERT_TRUE(testing::wait_until([&] {
            menu_window = open_menu_window(m_run_thread);
            return menu_window != nullptr;
        })) << "button "
            << button;
        // MN_GETHMENU asks a pop-up window which menu it displays; this ties the window found to
        // the tray's own menu.
        EXPECT_EQ(reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0)),
                  m_tray.menu());
        RECT frame{};
        GetWindowRect(menu_window, &frame);
        EXPECT_EQ(frame.left, pointer.x);
        EXPECT_EQ(frame.top, pointer.y);
        // Escape closes it without a choice.
        PostMessageW(menu_window, WM_KEYDOWN, VK_ESCAPE, 0);
        // The menu has to be gone before the next round, or the second button could pass on the
        // menu opened by the first.
        EXPECT_TRUE(testing::wait_until([&] { return open_menu_window(m_run_thread) == nullptr; }));
    }
    // Moving over the icon or pressing a button opens nothing.
    PostMessageW(m_window, kTrayCallbackMessage, kTrayIconId, WM_MOUSEMOVE);
    PostMessageW(m_window, kTrayCallbackMessage, kTrayIconId, WM_RBUTTONDOWN);
    SendMessageW(m_window, WM_NULL, 0, 0);
    EXPECT_EQ(open_menu_window(m_run_thread), nullptr);
    EXPECT_TRUE(clicks().empty());
}

TEST_F(RunningTray, AnItemChosenInTheOpenMenuReachesTheHandler) {
    // The handler must be in place before the menu opens, or the choice would go unrecorded.
    record_clicks();
    PostMessageW(m_window, kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP);
    HWND menu_window = nullptr;
    ASSERT_TRUE(testing::wait_until([&] {
        menu_window = open_menu_window(m_run_thread);
        return menu_window != nullptr;
    }));
    // Down to the first item, past the separator to "Показать окно", and choose it.
    for (const WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) {
        PostMessageW(menu_window, WM_KEYDOWN, key, 0);
    }
    ASSERT_TRUE(testing::wait_until([this] { return !clicks().empty(); }));
    // Position 2 again: the keyboard choice ends in the same handler and with the same id as a
    // posted command.
    EXPECT_EQ(clicks(), std::vector<int>{2});
}

// A warning's balloon, and its click: the click is posted as the shell posts it.
class BalloonOfTheTray : public RunningTray {
  protected:
    void click_balloon() {
        PostMessageW(m_window, kTrayCallbackMessage, kTrayIconId, NIN_BALLOONUSERCLICK);
    }
    // Everything posted to the tray before is handled once a later menu choice has come.
    void let_the_tray_catch_up() {
        // Needs record_clicks() to have been called, as it recognises its own command by the list
        // growing by one. Tests use it before checking that something did not happen, which cannot
        // be waited for directly.
        const std::size_t before = clicks().size();
        PostMessageW(m_window, WM_COMMAND, kFirstTrayCommand + 2, 0);
        EXPECT_TRUE(testing::wait_until([&] { return clicks().size() == before + 1; }))
            << "the tray never took the menu choice";
    }

    std::atomic<int> m_shown{0};
    std::atomic<DWORD> m_shown_thread{0};
    // Stands in for showing the main window: it counts the calls and notes the thread they came
    // on.
    std::function<void()> m_show_window = [this] {
        m_shown_thread = GetCurrentThreadId();
        ++m_shown;
    };
};

TEST_F(BalloonOfTheTray, IsTakenByTheShellAndItsClickShowsTheWindowUntilItIsTakenAway) {
    record_clicks();
    m_tray.show_balloon("Выключить компьютер", "Через 1 мин", m_show_window);
    // The optional stays empty until the shell has answered, so the wait is for an answer of
    // either kind and the next line checks which one it was.
    ASSERT_TRUE(testing::wait_until([this] { return m_tray.balloon_accepted().has_value(); }));
    EXPECT_EQ(m_tray.balloon_accepted(), true) << "the shell refused the balloon";

    click_balloon();
    ASSERT_TRUE(testing::wait_until([this] { return m_shown == 1; }))
        << "the balloon's click never showed the window";
    EXPECT_EQ(m_shown_thread.load(), m_run_thread.load());

    m_tray.hide_balloon();
    // The same message as before, now with the balloon hidden: the count must stay at 1 once the
    // tray has caught up.
    click_balloon();
    let_the_tray_catch_up();
    EXPECT_EQ(m_shown, 1);
    EXPECT_EQ(m_tray.balloon_accepted(), true) << "the shell refused to take the balloon away";
}

TEST_F(BalloonOfTheTray, AWarningIsWithdrawnOnlyByItsOwnRule) {
    record_clicks();
    // The tray is a member of the fixture, so the shared pointer gets a deleter that does nothing.
    // The warning is a local and goes before the tray does.
    auto warning = makeTrayBalloonWarning(
        std::shared_ptr<WindowsTrayFacility>(&m_tray, [](WindowsTrayFacility*) {}), m_show_window);
    bool answered = false;
    warning->show("rule_1", "Выключить компьютер", "Через 1 мин",
                  [&](WarningAnswer) { answered = true; });
    // Names a rule that has no balloon up. The click that follows must still show the window,
    // which proves that the balloon was left alone.
    warning->withdraw("rule_2");
    click_balloon();
    ASSERT_TRUE(testing::wait_until([this] { return m_shown == 1; }))
        << "another rule's withdrawal took the balloon";

    // Now the rule that raised the balloon withdraws it, so the next click must not add to the
    // count of 1.
    warning->withdraw("rule_1");
    click_balloon();
    let_the_tray_catch_up();
    EXPECT_EQ(m_shown, 1);
    EXPECT_FALSE(answered) << "a balloon has no answers of its own";
}

TEST(TrayTexts, AreCutToTheFieldButNeverInsideASurrogatePair) {
    // Eight characters hold seven and the terminator. "exactly" just fits, and "one too many"
    // keeps "one too". With "abcdef" before the pair, the seventh place could take only half of
    // it, so six characters stay; with "abcde" the pair fills places six and seven and only the
    // "z" goes.
    wchar_t field[8];
    const struct {
        std::wstring text;
        std::wstring kept;
    } cases[] = {
        {L"short", L"short"},
        {L"exactly", L"exactly"},
        {L"one too many", L"one too"},
        // U+1F50C as a surrogate pair across the seventh and eighth characters.
        {L"abcdef\xD83D\xDD0C", L"abcdef"},
        {L"abcde\xD83D\xDD0Cz", L"abcde\xD83D\xDD0C"},
    };
    for (const auto& c : cases) {
        copy_truncated(field, std::size(field), c.text);
        EXPECT_EQ(std::wstring(field), c.kept) << wide_to_utf8(c.text);
    }
}

TEST_F(RunningTray, TaskbarCreatedAddsTheIconAgain) {
    // What a restart of the shell does to the icons it knew.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = m_window;
    data.uID = kTrayIconId;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    // Makes sure that the icon is really gone, so finding it below can only mean that the tray
    // added it again.
    ASSERT_FALSE(icon_present(m_window));

    // Registering the same string gives the same message number throughout the session, so the
    // tray knows this message as its own. SendMessageW returns after the window has handled it,
    // hence no polling.
    SendMessageW(m_window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon_present(m_window));
    // Sent again while the icon is there, it keeps the one icon.
    SendMessageW(m_window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon_present(m_window));
}

TEST_F(RunningTray, StopRemovesTheIconCallsOnExitOnceAndEndsRun) {
    m_tray.stop();
    ASSERT_TRUE(testing::wait_until([this] { return m_run_returned.load(); }));
    // Joining here makes the checks below run after the tray's thread has ended; TearDown then
    // finds nothing to join.
    m_thread.join();
    EXPECT_EQ(m_exit_calls.load(), 1);
    // Uses the handle saved in SetUp, because the tray itself no longer has one.
    EXPECT_FALSE(icon_present(m_window));
    EXPECT_FALSE(IsWindow(m_window));
    EXPECT_EQ(m_tray.window(), nullptr);
    EXPECT_EQ(m_tray.menu(), nullptr);
    // Later calls do nothing and do not fail.
    m_tray.stop();
    m_tray.update_item(0, "after the end");
    EXPECT_EQ(m_exit_calls.load(), 1);
}

TEST(TrayFacility, StoppedBeforeRunningItEndsAtOnceWithoutReady) {
    WindowsTrayFacility tray;
    // A stop that comes first has to be remembered: the later run() returns without calling the
    // ready handler, yet still calls the exit handler once.
    tray.stop();
    int ready_calls = 0;
    int exit_calls = 0;
    tray.run([&] { ++ready_calls; }, [&] { ++exit_calls; });
    EXPECT_EQ(ready_calls, 0);
    EXPECT_EQ(exit_calls, 1);
}

TEST(TrayIcon, MadeFromTheProgramsIconFileInTheSizeAsked) {
    const std::vector<std::uint8_t> ico = program_icon();
    ASSERT_FALSE(ico.empty());
    for (const unsigned size : {16u, 24u, 32u, 48u}) {
        HICON icon = icon_from_ico_bytes(ico, size);
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        // An icon without a colour bitmap has only its mask, which holds two pictures one above
        // the other. The width is right in both cases, so only the width is compared.
        GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
        EXPECT_EQ(static_cast<unsigned>(bitmap.bmWidth), size);
        // GetIconInfo hands out bitmaps of its own that the caller must delete, besides destroying
        // the icon.
        if (info.hbmColor != nullptr) {
            DeleteObject(info.hbmColor);
        }
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
    // Three bytes cannot hold even the 6-byte header, so the result is null.
    EXPECT_EQ(icon_from_ico_bytes({1, 2, 3}, 16), nullptr);
}

} // namespace
} // namespace morvenhalt

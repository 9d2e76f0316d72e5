// The Yes/No question under Wine with a display, answered by posting the button's command.
#include "dialog_windows.h"
#include "test_support.h"
#include "text_windows.h"

#include <gtest/gtest.h>

#include <future>

namespace morvenhalt {
namespace {

const wchar_t* const kTitle = L"Выход из приложения";
const char* const kMessage = "Все активные таймеры будут остановлены. Выйти из приложения?";

// Waits while handling this thread's messages: a box owned by a window of this thread sends
// it messages (it disables it) and would wait for us otherwise.
bool pump_until(const std::function<bool()>& condition) {
    return testing::wait_until([&] {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return condition();
    });
}

HWND find_box() {
    for (HWND window = FindWindowExW(nullptr, nullptr, L"#32770", kTitle); window != nullptr;
         window = FindWindowExW(nullptr, window, L"#32770", kTitle)) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(window)) {
            return window;
        }
    }
    return nullptr;
}

bool shows_text(HWND box, const std::wstring& text) {
    struct Search {
        std::wstring text;
        bool found = false;
    } search{text};
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            wchar_t buffer[512] = {};
            GetWindowTextW(child, buffer, 512);
            if (search->text == buffer && IsWindowVisible(child)) {
                search->found = true;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Windows gives the box's icon the control id 20; Wine's own template another one.
bool shows_an_icon(HWND box) {
    for (const int id : {20, 0x0440}) {
        HWND icon = GetDlgItem(box, id);
        if (icon != nullptr && IsWindowVisible(icon) &&
            SendMessageW(icon, STM_GETICON, 0, 0) != 0) {
            return true;
        }
    }
    return false;
}

struct Asked {
    QuestionAnswer answer;
    HWND owner;
};

// Asks on a task of its own, as the close path does, and presses the button given.
Asked ask_and_press(HWND main_window, int button) {
    auto answer = std::async(std::launch::async, [main_window] {
        return ask_yes_no_question(main_window, wide_to_utf8(kTitle), kMessage);
    });
    HWND box = nullptr;
    EXPECT_TRUE(pump_until([&] { return (box = find_box()) != nullptr; }));
    Asked asked{QuestionAnswer::Failed, nullptr};
    if (box == nullptr) {
        return asked;
    }
    asked.owner = GetWindow(box, GW_OWNER);
    EXPECT_TRUE(shows_text(box, utf8_to_wide(kMessage)));
    EXPECT_FALSE(shows_an_icon(box));
    // System-modal: above every other window; Yes is the default button.
    EXPECT_NE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    // Yes is the default: it has the focus, so Enter presses it, and is drawn as the default.
    GUITHREADINFO thread_info{};
    thread_info.cbSize = sizeof thread_info;
    GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &thread_info);
    EXPECT_EQ(thread_info.hwndFocus, GetDlgItem(box, IDYES));
    EXPECT_EQ(GetWindowLongW(GetDlgItem(box, IDYES), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_NE(GetDlgItem(box, IDYES), nullptr);
    EXPECT_NE(GetDlgItem(box, IDNO), nullptr);
    EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);

    PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
    pump_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    asked.answer = answer.get();
    return asked;
}

TEST(QuestionDialog, AnswersTheButtonPressed) {
    const struct {
        int button;
        QuestionAnswer answer;
    } cases[] = {{IDYES, QuestionAnswer::Yes}, {IDNO, QuestionAnswer::No}};
    for (const auto& c : cases) {
        EXPECT_EQ(ask_and_press(nullptr, c.button).answer, c.answer) << c.button;
    }
}

HWND make_main_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"MorvenhaltTestMainWindow";
    RegisterClassW(&window_class);
    return CreateWindowExW(0, window_class.lpszClassName, L"Morvenhalt v2.0.1", WS_OVERLAPPEDWINDOW,
                           100, 100, 400, 300, nullptr, nullptr, window_class.hInstance, nullptr);
}

TEST(QuestionDialog, IsOwnedByTheMainWindowOnlyWhileThatIsVisible) {
    HWND main_window = make_main_window();
    ASSERT_NE(main_window, nullptr);

    ShowWindow(main_window, SW_SHOW);
    const Asked visible = ask_and_press(main_window, IDNO);
    EXPECT_EQ(visible.owner, main_window);
    EXPECT_EQ(visible.answer, QuestionAnswer::No);

    ShowWindow(main_window, SW_HIDE);
    const Asked hidden = ask_and_press(main_window, IDYES);
    EXPECT_EQ(hidden.owner, nullptr);
    EXPECT_EQ(hidden.answer, QuestionAnswer::Yes);
    DestroyWindow(main_window);
}

} // namespace
} // namespace morvenhalt

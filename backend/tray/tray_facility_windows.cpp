/*
 * Shows a notification-area icon with a pop-up menu and balloons, all tied to one hidden window
 * that lives on the thread calling run(). The setters do not touch the shell or the menu
 * themselves: they record what is wanted under a mutex and post a message, and the window
 * procedure then brings the real icon and menu into line. Items, picture and tooltip recorded
 * before the window exists are applied by run() itself. Clicks travel the other way, from a window
 * message to a handler that is copied under the mutex and called after its release. stop() posts
 * the message that removes everything and ends the message loop, which lets run() return.
 */
#include "tray_facility_windows.h"

#include "system_tray_facility.h"
#include "text_windows.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace morvenhalt {
namespace {

constexpr UINT kIconCallbackMessage = kTrayCallbackMessage;
// Our own messages below continue at WM_APP + 2. If the shared constant moved onto one of them,
// the switch in window_procedure could not tell them apart.
static_assert(kTrayCallbackMessage == WM_APP + 1);
constexpr UINT kApplyChangesMessage = WM_APP + 2;
constexpr UINT kStopMessage = WM_APP + 3;
constexpr UINT kBalloonMessage = WM_APP + 4;

// A menu shows '&' as a mnemonic marker; doubled, it shows as itself.
std::wstring menu_text(const std::string& title) {
    // "Save & quit" becomes "Save && quit", which the menu draws with a single '&'.
    std::wstring text;
    for (const wchar_t c : utf8_to_wide(title)) {
        text.push_back(c);
        if (c == L'&') {
            text.push_back(L'&');
        }
    }
    return text;
}

} // namespace

// The capacity counts characters, not bytes, and has to be at least 1, or the limit would wrap
// around.
void copy_truncated(wchar_t* field, std::size_t capacity, std::wstring text) {
    // The field holds capacity - 1 characters and the terminator; a surrogate pair is never
    // split.
    const std::size_t limit = capacity - 1;
    if (text.size() > limit) {
        // With a capacity of 128, a text of 200 units is cut to 127. If unit 127 is the first half
        // of a surrogate pair it is dropped too, leaving 126 and the terminator.
        text.resize(limit);
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
            text.pop_back();
        }
    }
    std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// The wanted state and what the window's thread has made of it. The mutex is not recursive, so
// post() and icon_data(), which lock it, must be called without holding it.
struct WindowsTrayFacility::State {
    struct Item {
        std::wstring title;
        std::string tooltip;
        bool separator = false;
    };

    // Recorded by any thread, under the mutex; the window's thread applies them.
    std::mutex mutex;
    // Only ever grows, so an item's index can serve as its id for good.
    std::vector<Item> items;
    std::wstring tooltip;
    bool tooltip_changed = false;
    std::vector<std::uint8_t> icon_bytes;
    bool icon_changed = false;
    std::function<void(ItemId)> click_handler;
    // The balloon wanted (shown when its text is not empty), and what its click does.
    std::wstring balloon_title;
    std::wstring balloon_text;
    std::function<void()> balloon_click;
    // Empty until the window's thread has handled a first balloon request; afterwards the shell's
    // answer to the latest one handled.
    std::optional<bool> balloon_accepted;
    bool stop_requested = false;
    HWND window = nullptr;

    // Set and cleared under the mutex, used by the window's thread.
    HMENU menu = nullptr;

    // Owned by the window's thread.
    HICON icon = nullptr;
    // The titles the menu shows now, one per record. Its length tells how many records were
    // appended already, so separators have an entry too.
    std::vector<std::wstring> menu_titles;
    UINT taskbar_created = 0;
    std::function<void()> on_exit;

    // With no window the message is dropped; run() applies the recorded items, picture and tooltip
    // when it creates one. Posting under the mutex keeps tear_down from retiring the window
    // between the check and the call.
    void post(UINT message) {
        std::lock_guard guard(mutex);
        if (window != nullptr) {
            PostMessageW(window, message, 0, 0);
        }
    }

    NOTIFYICONDATAW icon_data(HWND hwnd, UINT flags) {
        NOTIFYICONDATAW data;
        std::memset(&data, 0, sizeof data);
        data.cbSize = sizeof data;
        data.hWnd = hwnd;
        data.uID = kTrayIconId;
        data.uFlags = flags;
        data.uCallbackMessage = kIconCallbackMessage;
        // A stock system icon stands in until a picture has been decoded.
        data.hIcon = icon != nullptr ? icon : LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
        std::wstring tip;
        {
            std::lock_guard guard(mutex);
            tip = tooltip;
        }
        copy_truncated(data.szTip, std::size(data.szTip), tip);
        return data;
    }

    void add_icon(HWND hwnd) {
        NOTIFYICONDATAW data = icon_data(hwnd, NIF_MESSAGE | NIF_ICON | NIF_TIP);
        if (!Shell_NotifyIconW(NIM_ADD, &data)) {
            // Still there from before (the shell kept it): bring it up to date instead.
            Shell_NotifyIconW(NIM_MODIFY, &data);
        }
    }

    // Compares the whole record with what is shown, so messages may pile up: the first applies
    // everything recorded so far and the others find nothing left to do.
    void apply_changes(HWND hwnd) {
        std::vector<Item> wanted;
        std::optional<std::vector<std::uint8_t>> new_icon;
        bool new_tooltip = false;
        {
            // The record is copied so that the menu and shell calls below run without the mutex
            // and do not hold up the setters.
            std::lock_guard guard(mutex);
            wanted = items;
            if (icon_changed) {
                new_icon = icon_bytes;
                icon_changed = false;
            }
            new_tooltip = tooltip_changed;
            tooltip_changed = false;
        }
        for (std::size_t index = 0; index < wanted.size(); ++index) {
            // For an item, a separator and another item, the last has index 2 and the command
            // kFirstTrayCommand + 2; choose() subtracts the base again to get the id 2.
            const auto command = static_cast<UINT>(kFirstTrayCommand + index);
            const Item& item = wanted[index];
            if (index >= menu_titles.size()) {
                if (item.separator) {
                    AppendMenuW(menu, MF_SEPARATOR, command, nullptr);
                } else {
                    AppendMenuW(menu, MF_STRING, command, item.title.c_str());
                }
                menu_titles.push_back(item.title);
            } else if (!item.separator && menu_titles[index] != item.title) {
                // Allowed while the menu is open, too: the change shows when it redraws.
                ModifyMenuW(menu, command, MF_BYCOMMAND | MF_STRING, command, item.title.c_str());
                menu_titles[index] = item.title;
            }
        }
        UINT flags = 0;
        if (new_icon) {
            HICON made = icon_from_ico_bytes(*new_icon,
                                             static_cast<unsigned>(GetSystemMetrics(SM_CXSMICON)));
            // Bytes that give no icon leave the previous one in place.
            if (made != nullptr) {
                if (icon != nullptr) {
                    DestroyIcon(icon);
                }
                icon = made;
                flags |= NIF_ICON;
            }
        }
        if (new_tooltip) {
            flags |= NIF_TIP;
        }
        if (flags != 0) {
            NOTIFYICONDATAW data = icon_data(hwnd, flags);
            Shell_NotifyIconW(NIM_MODIFY, &data);
        }
    }

    // An empty text takes a balloon that is shown away.
    void apply_balloon(HWND hwnd) {
        // Built before the lock is taken, since icon_data() locks the same mutex.
        NOTIFYICONDATAW data = icon_data(hwnd, NIF_INFO);
        {
            std::lock_guard guard(mutex);
            copy_truncated(data.szInfoTitle, std::size(data.szInfoTitle), balloon_title);
            copy_truncated(data.szInfo, std::size(data.szInfo), balloon_text);
        }
        data.dwInfoFlags = NIIF_WARNING;
        const bool accepted = Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
        std::lock_guard guard(mutex);
        balloon_accepted = accepted;
    }

    void balloon_clicked() {
        std::function<void()> handler;
        {
            // Copied out first, so the handler may show or hide a balloon, which locks the mutex
            // again.
            std::lock_guard guard(mutex);
            handler = balloon_click;
        }
        if (handler) {
            handler();
        }
    }

    void show_menu(HWND hwnd) {
        POINT pointer;
        if (!GetCursorPos(&pointer)) {
            return;
        }
        // Without being the foreground window, the menu would stay open when the user clicks
        // elsewhere; the posted WM_NULL afterwards lets a second click open it again at once.
        SetForegroundWindow(hwnd);
        // No command is returned here; the choice arrives as WM_COMMAND at the window and goes on
        // to choose().
        TrackPopupMenuEx(menu, TPM_RIGHTBUTTON, pointer.x, pointer.y, hwnd, nullptr);
        PostMessageW(hwnd, WM_NULL, 0, 0);
    }

    void choose(UINT command) {
        std::function<void(ItemId)> handler;
        ItemId item = 0;
        {
            std::lock_guard guard(mutex);
            // The lower bound is tested first because the subtraction is unsigned: a smaller
            // command would wrap to a huge index.
            if (command < kFirstTrayCommand || command - kFirstTrayCommand >= items.size() ||
                items[command - kFirstTrayCommand].separator) {
                return;
            }
            item = static_cast<ItemId>(command - kFirstTrayCommand);
            handler = click_handler;
        }
        if (handler) {
            handler(item);
        }
    }

    void tear_down(HWND hwnd) {
        HMENU old_menu = nullptr;
        {
            // The handles are cleared under the mutex before anything is destroyed, so post() and
            // stop() on other threads no longer use the window.
            std::lock_guard guard(mutex);
            window = nullptr;
            old_menu = menu;
            menu = nullptr;
        }
        NOTIFYICONDATAW data = icon_data(hwnd, 0);
        // The shell knows the icon by its window and id, so it is removed while the window still
        // exists.
        Shell_NotifyIconW(NIM_DELETE, &data);
        DestroyWindow(hwnd);
        DestroyMenu(old_menu);
        menu_titles.clear();
        if (icon != nullptr) {
            DestroyIcon(icon);
            icon = nullptr;
        }
        if (on_exit) {
            on_exit();
        }
        // Ends the loop in run(). As on_exit was called just above, it has finished before run()
        // returns.
        PostQuitMessage(0);
    }

    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
        // The first chance to attach the State passed to CreateWindowExW. Messages that arrive
        // earlier find a null pointer and get the default handling.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (state == nullptr) {
            return DefWindowProcW(hwnd, message, wparam, lparam);
        }
        // The shell broadcasts this when the taskbar is made again, as after explorer.exe
        // restarts; the icons it knew are gone then.
        if (message == state->taskbar_created && message != 0) {
            state->add_icon(hwnd);
            return 0;
        }
        switch (message) {
        case kIconCallbackMessage:
            if (LOWORD(lparam) == WM_LBUTTONUP || LOWORD(lparam) == WM_RBUTTONUP) {
                state->show_menu(hwnd);
            } else if (LOWORD(lparam) == NIN_BALLOONUSERCLICK) {
                state->balloon_clicked();
            }
            return 0;
        case kBalloonMessage:
            state->apply_balloon(hwnd);
            return 0;
        case kApplyChangesMessage:
            state->apply_changes(hwnd);
            return 0;
        case kStopMessage:
            state->tear_down(hwnd);
            return 0;
        case WM_COMMAND:
            // A zero high word marks a choice from a menu.
            if (HIWORD(wparam) == 0) {
                state->choose(LOWORD(wparam));
            }
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
        }
    }
};

WindowsTrayFacility::WindowsTrayFacility() : m_state(std::make_unique<State>()) {}

// Defined here because destroying the unique_ptr needs the full State, which the header does not
// have.
WindowsTrayFacility::~WindowsTrayFacility() = default;

// The calling thread becomes the window's thread and stays in the message loop until kStopMessage
// is handled. If the class, window or menu cannot be made, it returns with neither callback
// called.
void WindowsTrayFacility::run(std::function<void()> on_ready, std::function<void()> on_exit) {
    State& state = *m_state;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class;
    std::memset(&window_class, 0, sizeof window_class);
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &State::window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kTrayWindowClass;
    // The class stays registered for the whole process, so finding it there already is no failure.
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return;
    }
    state.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    state.on_exit = std::move(on_exit);
    // A top-level window that is never shown, not a message-only one: only top-level windows
    // hear the TaskbarCreated broadcast.
    HWND hwnd = CreateWindowExW(0, kTrayWindowClass, L"Morvenhalt", WS_OVERLAPPED, 0, 0, 0, 0,
                                nullptr, nullptr, instance, &state);
    if (hwnd == nullptr) {
        return;
    }
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) {
        DestroyWindow(hwnd);
        return;
    }
    bool stop_now = false;
    {
        // Publishing the window and reading the stop flag under one lock means no stop() is lost:
        // an earlier one is seen here, a later one finds the window and posts for itself.
        std::lock_guard guard(state.mutex);
        state.window = hwnd;
        state.menu = menu;
        stop_now = state.stop_requested;
    }
    // Comes before add_icon, so that the icon is first added with the recorded picture and
    // tooltip.
    state.apply_changes(hwnd);
    // When the shell is not up yet (as at logon) this fails, and TaskbarCreated adds it later.
    state.add_icon(hwnd);

    std::thread ready;
    // When stop() came first, on_ready is skipped, but the teardown still runs through the loop
    // and calls on_exit.
    if (stop_now) {
        PostMessageW(hwnd, kStopMessage, 0, 0);
    } else if (on_ready) {
        ready = std::thread(std::move(on_ready));
    }
    MSG message;
    // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (ready.joinable()) {
        ready.join();
    }
}

void WindowsTrayFacility::set_icon(const std::vector<std::uint8_t>& image) {
    {
        std::lock_guard guard(m_state->mutex);
        m_state->icon_bytes = image;
        m_state->icon_changed = true;
    }
    m_state->post(kApplyChangesMessage);
}

void WindowsTrayFacility::set_tooltip(const std::string& text) {
    {
        std::lock_guard guard(m_state->mutex);
        m_state->tooltip = utf8_to_wide(text);
        m_state->tooltip_changed = true;
    }
    m_state->post(kApplyChangesMessage);
}

TrayFacility::ItemId WindowsTrayFacility::add_item(const std::string& title,
                                                   const std::string& tooltip) {
    ItemId id = 0;
    {
        std::lock_guard guard(m_state->mutex);
        // The id is the index in the record. Separators take one as well, so the ids of items need
        // not be consecutive.
        id = static_cast<ItemId>(m_state->items.size());
        // Windows menus show no item tooltips; it is kept only so the item is whole.
        m_state->items.push_back({menu_text(title), tooltip, false});
    }
    m_state->post(kApplyChangesMessage);
    return id;
}

void WindowsTrayFacility::add_separator() {
    {
        std::lock_guard guard(m_state->mutex);
        m_state->items.push_back({{}, {}, true});
    }
    m_state->post(kApplyChangesMessage);
}

void WindowsTrayFacility::update_item(ItemId item, const std::string& title) {
    {
        std::lock_guard guard(m_state->mutex);
        // An id that is out of range or names a separator is ignored, and no message is posted.
        if (item < 0 || static_cast<std::size_t>(item) >= m_state->items.size() ||
            m_state->items[static_cast<std::size_t>(item)].separator) {
            return;
        }
        m_state->items[static_cast<std::size_t>(item)].title = menu_text(title);
    }
    m_state->post(kApplyChangesMessage);
}

void WindowsTrayFacility::set_click_handler(std::function<void(ItemId)> handler) {
    std::lock_guard guard(m_state->mutex);
    m_state->click_handler = std::move(handler);
}

void WindowsTrayFacility::stop() {
    // Posts directly instead of through post(), which would lock the mutex a second time. Without
    // a window yet, the flag alone makes run() stop.
    std::lock_guard guard(m_state->mutex);
    m_state->stop_requested = true;
    if (m_state->window != nullptr) {
        PostMessageW(m_state->window, kStopMessage, 0, 0);
    }
}

void WindowsTrayFacility::show_balloon(const std::string& title, const std::string& text,
                                       std::function<void()> on_click) {
    {
        std::lock_guard guard(m_state->mutex);
        m_state->balloon_title = utf8_to_wide(title);
        // A balloon with no text is no balloon: Windows reads it as taking the balloon away.
        m_state->balloon_text = text.empty() ? L" " : utf8_to_wide(text);
        m_state->balloon_click = std::move(on_click);
    }
    m_state->post(kBalloonMessage);
}

void WindowsTrayFacility::hide_balloon() {
    {
        std::lock_guard guard(m_state->mutex);
        m_state->balloon_title.clear();
        m_state->balloon_text.clear();
        // Dropping the handler also releases whatever it had captured, and a late click then does
        // nothing.
        m_state->balloon_click = nullptr;
    }
    m_state->post(kBalloonMessage);
}

std::optional<bool> WindowsTrayFacility::balloon_accepted() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->balloon_accepted;
}

HWND WindowsTrayFacility::window() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->window;
}

HMENU WindowsTrayFacility::menu() const {
    std::lock_guard guard(m_state->mutex);
    return m_state->menu;
}

std::unique_ptr<TrayFacility> makeWindowsTrayFacility() {
    return std::make_unique<WindowsTrayFacility>();
}

// The diagnostics are not used on Windows; the unique_ptr converts to the shared_ptr the common
// signature asks for.
std::shared_ptr<TrayFacility> makeSystemTrayFacility(std::shared_ptr<Diagnostics>) {
    return makeWindowsTrayFacility();
}

} // namespace morvenhalt

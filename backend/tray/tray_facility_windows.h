#pragma once

// The Windows notification-area icon: Shell_NotifyIconW with a hidden window of our own, whose
// message loop runs on the thread that calls run(). Every other call may come from any thread:
// it records the change and posts it to that loop, returning at once.

#include "tray_facility.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Windows' own names for the types behind its handles, so this header needs no <windows.h>.
struct HWND__;
struct HICON__;
struct HMENU__;

namespace morvenhalt {

// The icon's identity as Shell_NotifyIconW knows it: the hidden window's class and the id.
inline constexpr const wchar_t* kTrayWindowClass = L"MorvenhaltTrayWindow";
inline constexpr unsigned kTrayIconId = 1;
// The message the icon sends its window, with the mouse message in the low word of lParam.
inline constexpr unsigned kTrayCallbackMessage = 0x8000 + 1; // WM_APP + 1
// The first menu command id; items count up from here in the order they were added.
inline constexpr unsigned kFirstTrayCommand = 1000;

class WindowsTrayFacility final : public TrayFacility {
  public:
    WindowsTrayFacility();
    ~WindowsTrayFacility() override;
    WindowsTrayFacility(const WindowsTrayFacility&) = delete;
    WindowsTrayFacility& operator=(const WindowsTrayFacility&) = delete;

    void run(std::function<void()> on_ready, std::function<void()> on_exit) override;
    void set_icon(const std::vector<std::uint8_t>& image) override;
    void set_tooltip(const std::string& text) override;
    ItemId add_item(const std::string& title, const std::string& tooltip) override;
    void add_separator() override;
    void update_item(ItemId item, const std::string& title) override;
    void set_click_handler(std::function<void(ItemId)> handler) override;
    void stop() override;

    // Shows a balloon from the icon, replacing one that is shown; on_click is called on the
    // icon's thread, without waiting, when the user clicks it. hide_balloon takes it away.
    void show_balloon(const std::string& title, const std::string& text,
                      std::function<void()> on_click);
    void hide_balloon();
    // Whether the shell took the last balloon change; nullopt before the first. For tests.
    std::optional<bool> balloon_accepted() const;

    // The hidden window while run() is running, else null. For tests and the shell's own use.
    HWND__* window() const;
    // Its pop-up menu while run() is running, else null.
    HMENU__* menu() const;

    struct State;

  private:
    std::unique_ptr<State> m_state;
};

std::unique_ptr<TrayFacility> makeWindowsTrayFacility();

// Copies the text into a fixed field of Windows's of that many characters with its terminator,
// cut short where it does not fit, but never inside a surrogate pair.
void copy_truncated(wchar_t* field, std::size_t capacity, std::wstring text);

// An icon of the given size made from the bytes of an .ico file (PNG or bitmap images), or
// null. The caller destroys it with DestroyIcon.
HICON__* icon_from_ico_bytes(const std::vector<std::uint8_t>& ico, unsigned wanted_width);

} // namespace morvenhalt

#pragma once

// The platform's notification-area icon with a tooltip and one pop-up menu. The tray model
// (portable) drives it; each OS implements it in a file named for that OS.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvenhalt {

class TrayFacility {
  public:
    using ItemId = int;

    virtual ~TrayFacility() = default;

    // Creates the icon's window and the empty menu, calls on_ready once on a task of its own,
    // then runs until stop() is called, blocking the caller. When the icon or menu cannot be
    // created it returns without calling on_ready.
    virtual void run(std::function<void()> on_ready, std::function<void()> on_exit) = 0;

    // The bytes of an image file: an .ico on Windows, a PNG elsewhere.
    virtual void set_icon(const std::vector<std::uint8_t>& image) = 0;
    virtual void set_tooltip(const std::string& text) = 0;
    // Appends an item after everything added before.
    virtual ItemId add_item(const std::string& title, const std::string& tooltip) = 0;
    virtual void add_separator() = 0;
    virtual void update_item(ItemId item, const std::string& title) = 0;
    // Called on the facility's own thread, without waiting, when the user chooses an item.
    virtual void set_click_handler(std::function<void(ItemId)> handler) = 0;
    // Removes the icon, calls on_exit and ends run().
    virtual void stop() = 0;
    // Whether a tray host shows the icon now (an icon the desktop has nowhere to show is no way
    // back to a hidden window). Never called on the facility's own main loop.
    virtual bool icon_shown() { return true; }
};

} // namespace morvenhalt

#include "production_ports.h"

#include <windows.h>

namespace morvenhalt {

void turnOffMonitor() {
    // 2 asks for the display to power off. A plain SendMessageW would wait for every top-level
    // window, the main window among them; the rule checker calls this holding the application
    // lock, and a window thread waiting for that lock (closing the window, say) would then
    // wait forever. A bounded wait per window, skipping hung ones, delivers it all the same.
    constexpr UINT kPerWindowTimeoutMs = 1000;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2,
                        SMTO_ABORTIFHUNG | SMTO_NORMAL, kPerWindowTimeoutMs, &result);
}

namespace {

class WindowsDisplayPower final : public DisplayPower {
  public:
    // The broadcast has no answer that says whether a display went off.
    std::optional<std::string> turn_off() override {
        turnOffMonitor();
        return std::nullopt;
    }
};

} // namespace

// The Linux display keeps the diagnostics, and both builds share the signature; Windows' one call
// tells its failures through its own answers.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::shared_ptr<DisplayPower> makeSystemDisplayPower(std::shared_ptr<Diagnostics>) {
    return std::make_shared<WindowsDisplayPower>();
}

} // namespace morvenhalt

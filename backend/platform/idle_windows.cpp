#include "idle_windows.h"
#include "production_ports.h"

#include <windows.h>

namespace morvenhalt {

std::int64_t GetIdleSeconds() {
    LASTINPUTINFO info;
    info.cbSize = sizeof info;
    info.dwTime = 0;
    if (!GetLastInputInfo(&info)) {
        return 0;
    }
    return idle_seconds_between_ticks(info.dwTime, GetTickCount());
}

namespace {

class WindowsIdleMeter final : public IdleMeter {
  public:
    std::int64_t idle_seconds() override { return GetIdleSeconds(); }
};

} // namespace

// The Linux meter keeps the diagnostics, and both builds share the signature; Windows' one call
// has nothing to report on.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::shared_ptr<IdleMeter> makeSystemIdleMeter(std::shared_ptr<Diagnostics>) {
    return std::make_shared<WindowsIdleMeter>();
}

} // namespace morvenhalt

#include "production_ports.h"
#include "text_windows.h"

#include <windows.h>

namespace morvenhalt {

ExecutablePath executablePath() {
    // GetModuleFileNameW cuts the path at the buffer's end and says so only through the
    // length it returns, so the buffer grows until the whole path fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {{}, last_error_text()};
        }
        if (length < path.size()) {
            path.resize(length);
            return {wide_to_utf8(path), std::nullopt};
        }
        if (path.size() >= 32768) {
            return {{}, system_error_text(ERROR_INSUFFICIENT_BUFFER)};
        }
        path.assign(path.size() * 2, L'\0');
    }
}

} // namespace morvenhalt

#include "production_ports.h"
#include "text_windows.h"

#include <windows.h>

namespace morvenhalt {
namespace {

// Reads the process environment itself rather than the C runtime's copy, so the values are
// those that child processes inherit, in UTF-16 and so with any user name intact.
class WindowsEnvironment final : public Environment {
  public:
    std::string get(const std::string& name) override {
        const std::wstring wide_name = utf8_to_wide(name);
        std::wstring value(256, L'\0');
        for (;;) {
            const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                         static_cast<DWORD>(value.size()));
            if (length == 0) {
                return {};
            }
            if (length < value.size()) {
                value.resize(length);
                return wide_to_utf8(value);
            }
            // Too small: length is the size needed, terminator included.
            value.assign(length, L'\0');
        }
    }

    std::string current_directory() override {
        std::wstring folder(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length =
                GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
            if (length == 0) {
                return {};
            }
            if (length < folder.size()) {
                folder.resize(length);
                return wide_to_utf8(folder);
            }
            folder.assign(length, L'\0');
        }
    }
};

} // namespace

std::shared_ptr<Environment> makeSystemEnvironment() {
    return std::make_shared<WindowsEnvironment>();
}

} // namespace morvenhalt
